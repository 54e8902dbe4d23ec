import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AuthSnapshot } from '../auth/snapshot'
import { fake, settle } from '../testing/fake'
import { loadDesktopInfo } from './desktop-load'
import { loginView } from './login-view'
import { updateMonitor } from './update-monitor'
import { amounts, parseProgress, percent } from './update-progress'

const user = { id: '0f8fad5b-d9cb-469f-a165-70867728950e', name: 'Ana', email: 'ana@oficina.com.br' }
const snap = (status: AuthSnapshot['status'], error: AuthSnapshot['error'] = null, u: AuthSnapshot['user'] = null): AuthSnapshot => ({
  status,
  user: u,
  error,
})

describe('loginView', () => {
  it('signed out after a cancel: the notice "Sua sessão", the sign-in button, hint and checkbox', () => {
    const v = loginView(snap('signed_out', 'CANCELLED'))
    expect(v.mainButton).toEqual({ label: 'Entrar com Zuriz', action: 'start' })
    expect(v.offerRemember).toBe(true)
    expect(v.notice).toEqual({
      title: 'Sua sessão',
      text: 'O acesso foi cancelado. Você pode iniciar novamente quando quiser.',
      changeAccount: false,
    })
  })

  it('a configuration error offers a retry but no change of account', () => {
    const v = loginView(snap('error', 'CONFIGURATION'))
    expect(v.mainButton?.label).toBe('Tentar novamente')
    expect(v.offerRemember).toBe(false)
    expect(v.notice?.title).toBe('Não foi possível concluir o acesso')
    expect(v.notice?.changeAccount).toBe(false)
  })

  it('pending with the browser unavailable shows the pending texts with the failure notice', () => {
    const v = loginView(snap('pending', 'BROWSER_UNAVAILABLE'))
    expect([v.eyebrow, v.heading, v.pending, v.mainButton]).toEqual(['ACESSO EM ANDAMENTO', 'Continue no navegador.', true, null])
    expect(v.notice).toEqual({
      title: 'Não foi possível concluir o acesso',
      text: 'Não foi possível abrir o navegador. Confira seu navegador padrão e tente novamente.',
      changeAccount: true,
    })
  })

  it('reconnecting at start shows the reconnecting heading and notice', () => {
    const v = loginView(snap('reconnecting', 'VAULT_UNAVAILABLE'))
    expect(v.heading).toBe('Reconectando ao Zuriz')
    expect(v.description).toBe('Estamos tentando recuperar sua sessão. Não é necessário iniciar outro acesso.')
    expect(v.mainButton?.label).toBe('Tentar novamente')
    expect(v.notice?.title).toBe('Reconectando ao Zuriz')
    expect(v.notice?.changeAccount).toBe(true)
  })

  it('plain signed out has no notice', () => {
    const v = loginView(snap('signed_out'))
    expect([v.eyebrow, v.heading, v.description]).toEqual([
      'BEM-VINDO À SUA BANCADA',
      'Acesse sua bancada.',
      'Entre com a sua conta VezivOvezi.',
    ])
    expect(v.notice).toBeNull()
    expect(loginView(snap('ready', null, user)).notice).toBeNull()
  })
})

describe('update progress', () => {
  it.each([
    [{ phase: 'checking', downloaded: 0, total: 0 }, true],
    [{ phase: 'downloading', downloaded: 0, total: 1_048_576 }, true],
    [{ phase: 'downloading', downloaded: 268_435_456, total: 268_435_456 }, true],
    [{ phase: 'downloading', downloaded: 0, total: 268_435_457 }, false],
    [{ phase: 'downloading', downloaded: 0, total: 0 }, false],
    [{ phase: 'downloading', downloaded: 2, total: 1 }, false],
    [{ phase: 'downloading', downloaded: -1, total: 1 }, false],
    [{ phase: 'downloading', downloaded: 0.5, total: 1 }, false],
    [{ phase: 'verifying', downloaded: 10, total: 10 }, false],
    [{ phase: 'paused', downloaded: 0, total: 0 }, false],
    [{ phase: 'ready', downloaded: 0, total: 0, extra: 1 }, false],
    [{ phase: 'ready', downloaded: 0 }, false],
    [null, false],
  ])('%j valid: %s', (v, ok) => expect(parseProgress(v) !== null).toBe(ok))

  it.each([
    [0, 1_048_576, 0, '0 de 1 MB'],
    [524_288, 1_048_576, 50, '0,5 de 1 MB'],
    [1_572_864, 3_145_728, 50, '1,5 de 3 MB'],
    [104_857_599, 268_435_456, 39, '100 de 256 MB'],
    [1_153_433, 2_097_152, 54, '1,1 de 2 MB'],
  ])('%i of %i bytes', (downloaded, total, pct, text) => {
    const p = { phase: 'downloading' as const, downloaded, total }
    expect(percent(p)).toBe(pct)
    expect(amounts(p)).toBe(text)
  })
})

describe('updateMonitor', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    fake.install({ label: 'updater' })
  })
  afterEach(() => {
    fake.uninstall()
    vi.useRealTimers()
  })

  it('polls 150 ms after each reply until a final phase', async () => {
    const phases = [
      { phase: 'checking', downloaded: 0, total: 0 },
      { phase: 'downloading', downloaded: 5, total: 10 },
      { phase: 'local_ready', downloaded: 0, total: 0 },
    ]
    fake.reply('update_start', { value: null })
    fake.reply('update_status', () => ({ value: phases.shift() }))
    const m = updateMonitor()
    m.start()
    await settle()
    expect(m.progress.phase).toBe('checking')
    await vi.advanceTimersByTimeAsync(150)
    expect(m.progress).toEqual({ phase: 'downloading', downloaded: 5, total: 10 })
    await vi.advanceTimersByTimeAsync(150)
    expect(m.progress.phase).toBe('local_ready')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(fake.callsOf('update_status')).toHaveLength(3)
  })

  it.each([
    ['update_start fails', { reject: 'update unavailable' }, { value: null }],
    ['an invalid status reply', { value: null }, { value: { phase: 'verifying', downloaded: 10, total: 10 } }],
    ['update_status fails', { value: null }, { reject: 'x' }],
  ])('%s: the error phase', async (_n, start, status) => {
    fake.reply('update_start', start)
    fake.reply('update_status', status)
    const m = updateMonitor()
    m.start()
    await settle()
    expect(m.progress).toEqual({ phase: 'error', downloaded: 0, total: 0 })
  })

  it('drops the reply of an attempt that was replaced', async () => {
    fake.reply('update_start', { value: null })
    fake.reply('update_status', { later: true })
    const m = updateMonitor()
    m.start()
    await settle()
    m.dispose()
    fake.pending[0].resolve({ phase: 'unavailable', downloaded: 0, total: 0 })
    await settle()
    expect(m.progress.phase).toBe('checking')
  })

  it('sends nothing outside the shell', async () => {
    fake.uninstall()
    const m = updateMonitor()
    m.start()
    await settle()
    expect(m.progress.phase).toBe('checking')
    expect(fake.calls).toHaveLength(0)
  })
})

describe('loadDesktopInfo', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    fake.install()
  })
  afterEach(() => {
    fake.uninstall()
    vi.useRealTimers()
  })

  it.each([
    ['a valid reply', { value: { version: '1.2.3', platform: 'linux' } }, { kind: 'ready', info: { version: '1.2.3', platform: 'linux' } }],
    ['an invalid reply', { value: { version: '1.2', platform: 'linux' } }, { kind: 'error' }],
    ['a rejection', { reject: 'x' }, { kind: 'error' }],
  ])('%s', async (_n, reply, out) => {
    fake.reply('desktop_bootstrap', reply)
    await expect(loadDesktopInfo()).resolves.toEqual(out)
  })

  it('gives up after 8 s', async () => {
    fake.reply('desktop_bootstrap', { hang: true })
    const result = loadDesktopInfo()
    await vi.advanceTimersByTimeAsync(8_000)
    await expect(result).resolves.toEqual({ kind: 'error' })
  })

  it('is a web preview outside the shell', async () => {
    fake.uninstall()
    await expect(loadDesktopInfo()).resolves.toEqual({ kind: 'web_preview' })
  })
})
