import { describe, expect, it } from 'vitest'
import { panelTasks } from './panel-tasks'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('panel tasks', () => {
  it('shows a refusal while a request runs, and the request still ends with its own line', async () => {
    const t = panelTasks()
    const reply = deferred<string>()
    const running = t.run(() => reply.promise, (r) => `feito: ${r}`)
    expect(t.busy).toBe(true)
    t.refuse('Informe modelo, sintomas e resultado observado.')
    await settle()
    expect([t.busy, t.error]).toEqual([true, 'Informe modelo, sintomas e resultado observado.'])
    // A second request while one runs is not started and clears nothing.
    expect(await t.run(() => Promise.resolve('outro'), () => 'não')).toBeUndefined()
    expect(t.error).toBe('Informe modelo, sintomas e resultado observado.')
    reply.resolve('ok')
    expect(await running).toBe('ok')
    expect([t.busy, t.done]).toEqual([false, 'feito: ok'])
  })

  it('a new request clears the last refusal and line; a failed one shows its sentence', async () => {
    const t = panelTasks()
    t.note('Log copiado sem alterações.')
    t.refuse('Não há leitura para exportar.')
    await settle()
    expect([t.error, t.done]).toEqual(['Não há leitura para exportar.', ''])
    await t.run(() => Promise.reject(new Error('A porta serial não está disponível.')))
    expect([t.error, t.done]).toEqual(['A porta serial não está disponível.', ''])
    t.note('Pronto para uma nova leitura.')
    expect([t.error, t.done]).toEqual(['', 'Pronto para uma nova leitura.'])
  })
})
