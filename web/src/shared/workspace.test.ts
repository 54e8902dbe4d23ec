import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { fake } from '../testing/fake'
import { asRecord, asText, isPlainJson } from './json'
import { workspaceRequest } from './workspace'

function nested(levels: number): unknown {
  let v: unknown = 1
  for (let i = 0; i < levels; i++) v = i % 2 ? [v] : { a: v }
  return v
}

describe('isPlainJson', () => {
  it.each([
    ['scalars', [null, true, 'x', 1.5, -0], true],
    ['32 levels below the root', nested(32), true],
    ['33 levels below the root', nested(33), false],
    ['a "constructor" key deep inside', { a: [{ b: { constructor: 1 } }] }, false],
    ['a "__proto__" key', JSON.parse('{"x":{"__proto__":{}}}'), false],
    ['a "prototype" key', { prototype: null }, false],
    ['a non-finite number', { n: Infinity }, false],
    ['NaN in an array', [NaN], false],
    ['undefined', { u: undefined }, false],
    ['a function', [() => 1], false],
  ])('%s', (_n, value, ok) => {
    expect(isPlainJson(value)).toBe(ok)
  })

  it('stops after 1,000,000 values, the root included', () => {
    expect(isPlainJson(new Array(999_999).fill(0))).toBe(true)
    expect(isPlainJson(new Array(1_000_000).fill(0))).toBe(false)
  }, 30_000) // two million values take seconds on a busy two-core machine
})

describe('asRecord and asText', () => {
  it.each([
    [{ a: 1 }, { a: 1 }],
    [[1], {}],
    [null, {}],
    ['x', {}],
  ])('asRecord(%j)', (v, out) => expect(asRecord(v)).toEqual(out))
  it.each([
    ['texto', undefined, 'texto'],
    [42, undefined, '42'],
    [null, undefined, 'Não informado'],
    [true, '—', '—'],
  ])('asText(%j)', (v, fallback, out) => expect(asText(v, fallback as string | undefined)).toBe(out))
})

describe('workspaceRequest', () => {
  beforeEach(() => fake.install())
  afterEach(() => fake.uninstall())

  it('sends the request unchanged and answers the reply', async () => {
    fake.reply('workspace_request', { value: { theme: 'sky' } })
    await expect(workspaceRequest({ operation: 'settings_get', extra: 1 })).resolves.toEqual({ theme: 'sky' })
    expect(fake.calls).toEqual([{ command: 'workspace_request', args: { request: { operation: 'settings_get', extra: 1 } } }])
  })

  it.each([
    ['a refusal text unchanged', { reject: 'Aguarde a operação em andamento neste aparelho.' }, 'Aguarde a operação em andamento neste aparelho.'],
    ['a rejection without text', { reject: { code: 1 } }, 'Não foi possível concluir esta operação.'],
    ['a reply too deep', { value: nested(33) }, 'O aplicativo retornou uma resposta inválida.'],
    ['a reply with a prototype key', { value: { constructor: {} } }, 'O aplicativo retornou uma resposta inválida.'],
  ])('fails with %s', async (_n, reply, message) => {
    fake.reply('workspace_request', reply)
    await expect(workspaceRequest({ operation: 'x' })).rejects.toThrow(message)
  })

  it('sends nothing outside the desktop shell', async () => {
    fake.uninstall()
    await expect(workspaceRequest({ operation: 'settings_get' })).rejects.toThrow(
      'Abra o aplicativo instalado para acessar esta bancada.',
    )
    expect(fake.calls).toHaveLength(0)
  })
})
