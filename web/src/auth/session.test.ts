import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fake, settle } from '../testing/fake'
import { type AuthSession, createAuthSession } from './session'

const user = { id: '0f8fad5b-d9cb-469f-a165-70867728950e', name: 'Ana', email: 'ana@oficina.com.br' }
const ready = { value: { status: 'ready', user, error: null } }
const signedOut = { value: { status: 'signed_out', user: null, error: null } }

let events: EventTarget
let session: AuthSession | null = null

beforeEach(() => {
  vi.useFakeTimers()
  events = new EventTarget()
  fake.install({ replies: { auth_status: ready } })
})
afterEach(() => {
  session?.dispose()
  session = null
  fake.uninstall()
  vi.useRealTimers()
})

async function started(): Promise<AuthSession> {
  session = createAuthSession(events)
  await settle()
  return session
}

const statusCalls = () => fake.callsOf('auth_status').map((c) => c.args.force)

describe('authSession', () => {
  it('starts busy, checks once and then polls every 15 s while signed in', async () => {
    session = createAuthSession(events)
    expect(session.busy).toBe(true)
    await settle()
    expect(session.busy).toBe(false)
    expect(session.state.status).toBe('ready')
    expect(statusCalls()).toEqual([false])
    await vi.advanceTimersByTimeAsync(14_999)
    expect(statusCalls()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(statusCalls()).toEqual([false, false])
  })

  it('polls every 600 ms while a sign-in is pending and not at all when signed out', async () => {
    fake.reply('auth_status', { value: { status: 'pending', user: null, error: null } })
    const s = await started()
    await vi.advanceTimersByTimeAsync(1_800)
    expect(statusCalls()).toHaveLength(4)
    fake.reply('auth_status', signedOut)
    await vi.advanceTimersByTimeAsync(600)
    expect(s.state.status).toBe('signed_out')
    const n = statusCalls().length
    await vi.advanceTimersByTimeAsync(120_000)
    expect(statusCalls()).toHaveLength(n)
  })

  it('keeps the user through an unreachable backend, backing off 2, 5, 10, 30, 30 s', async () => {
    const s = await started()
    fake.reply('auth_status', { reject: 'offline' })
    await vi.advanceTimersByTimeAsync(15_000)
    expect(s.state).toEqual({ status: 'reconnecting', user, error: 'NETWORK' })
    const times: number[] = []
    let last = Date.now()
    for (const _ of [1, 2, 3, 4, 5]) {
      const before = statusCalls().length
      while (statusCalls().length === before) await vi.advanceTimersByTimeAsync(500)
      times.push(Date.now() - last)
      last = Date.now()
    }
    expect(times).toEqual([2_000, 5_000, 10_000, 30_000, 30_000])
    expect(s.state.user).toEqual(user)
    // The count starts again after any other result.
    fake.reply('auth_status', ready)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(s.state.status).toBe('ready')
    fake.reply('auth_status', { reject: 'offline' })
    await vi.advanceTimersByTimeAsync(15_000)
    const before = statusCalls().length
    await vi.advanceTimersByTimeAsync(2_000)
    expect(statusCalls()).toHaveLength(before + 1)
  })

  it('goes reconnecting without a user when the first check is rejected', async () => {
    fake.reply('auth_status', { reject: 'offline' })
    const s = await started()
    expect(s.state).toEqual({ status: 'reconnecting', user: null, error: 'NETWORK' })
  })

  it('retries at once when the browser is back online while reconnecting', async () => {
    fake.reply('auth_status', { reject: 'offline' })
    await started()
    events.dispatchEvent(new Event('online'))
    await settle()
    expect(statusCalls()).toEqual([false, true])
  })

  it('turns an invalid reply into INVALID_RESPONSE and another rejected command into NETWORK', async () => {
    fake.reply('auth_status', { value: { status: 'ready', user: null, error: null } })
    const s = await started()
    expect(s.state).toEqual({ status: 'error', user: null, error: 'INVALID_RESPONSE' })
    fake.reply('auth_start', { reject: 'boom' })
    s.start(true)
    await settle()
    expect(s.state).toEqual({ status: 'error', user: null, error: 'NETWORK' })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(statusCalls()).toHaveLength(1)
  })

  it('forces one check per 5 s on window focus, and none while busy', async () => {
    const s = await started()
    events.dispatchEvent(new Event('focus'))
    events.dispatchEvent(new Event('focus'))
    await settle()
    expect(statusCalls()).toEqual([false, true])
    await vi.advanceTimersByTimeAsync(4_000)
    events.dispatchEvent(new Event('focus'))
    await settle()
    expect(statusCalls()).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1_000)
    fake.reply('auth_logout', { hang: true })
    s.logout()
    events.dispatchEvent(new Event('focus'))
    await settle()
    expect(statusCalls()).toHaveLength(2)
  })

  it('ignores a sign-in while the first status check is running', async () => {
    fake.reply('auth_status', { hang: true })
    session = createAuthSession(events)
    session.start(true)
    await settle()
    expect(fake.callsOf('auth_start')).toHaveLength(0)
  })

  it('sends the account commands with their arguments', async () => {
    fake.reply('auth_status', signedOut)
    fake.reply('auth_start', { value: { status: 'pending', user: null, error: null } })
    fake.reply('auth_cancel', signedOut)
    fake.reply('auth_logout', signedOut)
    const s = await started()
    s.start(false)
    await settle()
    s.cancel()
    await settle()
    s.logout()
    await settle()
    expect(fake.calls.filter((c) => c.command !== 'auth_status')).toEqual([
      { command: 'auth_start', args: { remember: false } },
      { command: 'auth_cancel', args: {} },
      { command: 'auth_logout', args: {} },
    ])
  })

  it('drops a background check overtaken by a user action', async () => {
    fake.reply('auth_status', { value: { status: 'pending', user: null, error: null } })
    const s = await started()
    fake.reply('auth_status', { later: true })
    await vi.advanceTimersByTimeAsync(600)
    fake.reply('auth_cancel', signedOut)
    s.cancel()
    await settle()
    expect(s.state.status).toBe('signed_out')
    fake.pending[0].resolve({ status: 'pending', user: null, error: null })
    await settle()
    expect(s.state.status).toBe('signed_out')
  })

  it('sends nothing outside the desktop shell and reads signed out', async () => {
    fake.uninstall()
    const s = await started()
    expect(s.native).toBe(false)
    expect(s.state).toEqual({ status: 'signed_out', user: null, error: null })
    expect(fake.calls).toHaveLength(0)
  })
})
