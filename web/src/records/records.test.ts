import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createAtendimento } from './atendimento'
import { fieldEntries, scalarText } from './fields'
import { orderLabel, recordOrderLabel } from './order-label'
import { type FullRecord, localTime, matchesSearch, rowParts, summaryFrom } from './records'
import { filterForExport, pageCount, rawOmitted, reportData, reportSections, summarise } from './report'
import { taskRunner } from './task-runner'

describe('order label', () => {
  it.each([
    ['OS-12', 'Ana', 'OS-12 · Ana'],
    ['os 7', 'Ana', 'os 7 · Ana'],
    ['OS', 'Ana', 'OS · Ana'],
    ['OS12', 'Ana', 'OS12 · Ana'],
    ['OSMAR', 'Ana', 'OS OSMAR · Ana'],
    ['OSé', 'Ana', 'OS OSé · Ana'],
    ['1234', 'Ana', 'OS 1234 · Ana'],
    ['', '', 'OS sem número · Cliente não informado'],
  ])('%j with %j', (number, customer, label) => expect(orderLabel(number, customer)).toBe(label))

  it('reads an absent or null order as none', () => {
    expect(recordOrderLabel({})).toBe('Sem vínculo com uma OS')
    expect(recordOrderLabel({ order: null })).toBe('Sem vínculo com uma OS')
    expect(recordOrderLabel({ order: { id: 'x', customer: 'Bia', number: '88' } })).toBe('OS 88 · Bia')
    expect(summaryFrom({ id: 'a', kind: 'android', title: 't', target: 's', created_at: 1, updated_at: 2 }).order).toBeNull()
  })
})

describe('record search', () => {
  const row = summaryFrom({ title: 'Relatório Android', target: 'R58N', order: { id: 'o', customer: 'José', number: 'OS-9' } })
  it.each([
    ['   ', true],
    ['josé', true],
    ['JOSÉ', true],
    ['jose', false],
    [' r58n ', true],
    ['os-9', true],
    ['iphone', false],
  ])('%j matches: %s', (q, hit) => expect(matchesSearch(row, q)).toBe(hit))
})

describe('record row', () => {
  const at = 1765726200
  const when = localTime(at)
  const withOrder = { id: 'a', title: 'Relatório Android', target: 'R58N', updated_at: at, order: { id: 'o', customer: 'José', number: '9' } }
  it.each([
    ['repair', { ...withOrder, title: 'OS 9 · José' }, ['title', 'OS 9 · José'], ['time', when]],
    ['repair', { ...withOrder, order: { id: 'o', customer: 'José', number: '' }, title: 'Título' }, ['title', 'Título'], ['time', when]],
    ['android', withOrder, ['title', 'Relatório Android'], ['order', 'OS 9 · José'], ['target', 'R58N'], ['time', when]],
    ['panic', { ...withOrder, order: undefined, target: '' }, ['title', 'Relatório Android'], ['order', 'Sem vínculo com uma OS'], ['time', when]],
    ['uart', { ...withOrder, title: 'Reparo UART · Moto E22', target: 'Moto E22' }, ['title', 'Reparo UART · Moto E22'], ['target', 'Moto E22'], ['time', when]],
  ])('%s row %#', (kind, row, ...parts) =>
    expect(rowParts(kind, summaryFrom(row)).map((p) => [p.part, p.text])).toEqual(parts),
  )
  it('shows the time as a Brazilian date and time', () => expect(when).toMatch(/^\d{2}\/\d{2}\/\d{4},? \d{2}:\d{2}$/))
})

describe('JSON fields', () => {
  it('labels terms, translates status words and hides internal keys', () => {
    const entries = fieldEntries({ status: 'ok', id: 5, ready: true, note: null, battery_level: 80 }, 0)
    expect(entries.map((e) => [e.label, e.nested ? '…' : scalarText(e.value, e.key)])).toEqual([
      ['Estado', 'Funcionou'],
      ['ready', 'Sim'],
      ['Resultado da medição', 'Não informado'],
      ['battery level', '80'],
    ])
  })

  it('keys array elements from 1 and stops below depth 8', () => {
    expect(fieldEntries(['a', { b: 1 }], 0).map((e) => [e.key, e.nested])).toEqual([
      ['1', false],
      ['2', true],
    ])
    expect(fieldEntries({ a: 1 }, 8)).toHaveLength(1)
    expect(fieldEntries({ a: 1 }, 9)).toEqual([])
    expect(fieldEntries('text', 0)).toEqual([])
  })

  it.each([
    [false, '', 'Não'],
    ['', '', 'Não informado'],
    ['attention', 'status', 'Precisa revisar'],
    ['attention', 'state', 'attention'],
    ['warning', 'status', 'warning'],
    [0, '', '0'],
  ])('scalar %j under %j reads %j', (v, key, text) => expect(scalarText(v, key)).toBe(text))
})

describe('report export data', () => {
  const stored = {
    orderNumber: 'OS-4',
    target: 'SERIAL1',
    icon: 'x',
    sections: [{ title: 'Bateria', data: { target: 'SERIAL1', log: 'raw boot log', readings: [{ target: 'IMEI', icon: 'b' }] } }],
  }

  it('drops targets and raw captures at every depth unless identifiers are included', () => {
    const data = { target: 'SERIAL1', icon: 'x', checks: [{ target: 'a', log: 'l', value: 1 }], transcript: 't' }
    expect(filterForExport(data, false)).toEqual({ checks: [{ log: rawOmitted, value: 1 }], transcript: rawOmitted })
    expect(filterForExport(data, true)).toEqual({ target: 'SERIAL1', checks: [{ target: 'a', log: 'l', value: 1 }], transcript: 't' })
  })

  it('a saved report exports its order number and test results', () => {
    const report = reportData(stored, true) as Record<string, unknown>
    expect(Object.keys(report)).toEqual(['Número da OS', 'Resultados dos testes'])
    expect(report['Resultados dos testes']).toBe(stored.sections)
    expect(JSON.stringify(filterForExport(report, false))).not.toContain('SERIAL1')
    expect(filterForExport(report, false)).toEqual({
      'Número da OS': 'OS-4',
      'Resultados dos testes': [{ title: 'Bateria', data: { log: rawOmitted, readings: [{}] } }],
    })
    expect(filterForExport({ sections: stored.sections }, false)).toEqual({ sections: rawOmitted })
    expect(reportData({ analysis: { a: 1 }, orderNumber: 7 }, true)).toEqual({ 'Número da OS': '7', 'Resultados dos testes': { a: 1 } })
    expect(reportData(stored, false)).toBe(stored)
    expect(reportData({ x: 1 }, true)).toEqual({ x: 1 })
  })
})

describe('saved report summary', () => {
  it('takes labelled rows from checks, at most 100, with cut notes', () => {
    const checks = Array.from({ length: 120 }, (_, i) => ({ name: `c${i}`, status: 'ok', note: 'n'.repeat(600), detail: 'd' }))
    checks.splice(1, 0, { status: 'ok' } as never)
    const s = summarise({ analysis: { checks, verdict: 'Placa sem falhas' } })
    expect(s.rows).toHaveLength(99)
    expect(s.rows[0]).toEqual({ label: 'c0', status: 'ok', note: 'n'.repeat(500) + ' · d' })
    expect(s.summary).toBe('Placa sem falhas')
  })

  it.each([
    [{ presentation: { summary: 'P' }, verdict: 'V' }, 'P'],
    [{ summary: { model: 'SM-A5' }, message: 'M' }, 'SM-A5'],
    [{ message: 'M' }, 'M'],
    ['texto solto', 'texto solto'],
    [{ other: true }, ''],
  ])('summary line of %j', (v, line) => expect(summarise(v).summary).toBe(line))

  it('names sections by their titles or falls back to one reading', () => {
    expect(reportSections({ sections: [{ title: 3, data: {} }, { data: {} }] }).map((s) => s.title)).toEqual(['3', 'Resultado'])
    expect(reportSections({ analysis: { verdict: 'ok' } })).toEqual([{ title: 'Resultado da leitura', summary: { rows: [], summary: 'ok' } }])
  })

  it('pages the technical details by 8,000 characters', () => {
    expect(pageCount('')).toBe(1)
    expect(pageCount('x'.repeat(8000))).toBe(1)
    expect(pageCount('x'.repeat(20_001))).toBe(3)
  })
})

describe('task runner', () => {
  it('runs one task at a time and drops a result overtaken by invalidate', async () => {
    const r = taskRunner()
    let resolveFirst: (v: string) => void = () => {}
    const first = r.run(() => new Promise<string>((res) => (resolveFirst = res)))
    let second = 0
    expect(await r.run(async () => ++second)).toBeUndefined()
    expect(second).toBe(0)
    expect(r.busy).toBe(true)
    r.invalidate()
    expect(r.busy).toBe(false)
    const seen: string[] = []
    const third = r.run(async () => 'novo', (v) => seen.push(v))
    resolveFirst('velho')
    expect(await first).toBeUndefined()
    expect(await third).toBe('novo')
    expect(seen).toEqual(['novo'])
  })

  it('shows a failure text, or the generic sentence, and nothing after dispose', async () => {
    const r = taskRunner()
    await r.run(() => Promise.reject(new Error('Registro não encontrado.')))
    expect(r.error).toBe('Registro não encontrado.')
    await r.run(() => Promise.reject('x'))
    expect(r.error).toBe('Não foi possível concluir esta operação.')
    let late: (v: number) => void = () => {}
    const p = r.run(() => new Promise<number>((res) => (late = res)))
    r.dispose()
    late(1)
    expect(await p).toBeUndefined()
    expect(r.busy).toBe(true)
  })
})

describe('atendimento context', () => {
  const order = (id: string) => ({ id, kind: 'repair', title: id, target: '', created_at: 0, updated_at: 0, order: null, data: {} }) as FullRecord

  it('counts order changes only when an open order is replaced', () => {
    const ctx = createAtendimento(() => '/atendimento')
    ctx.select(order('a'))
    expect([ctx.orderChanges, ctx.revision]).toEqual([0, 1])
    ctx.select(order('a'))
    expect(ctx.orderChanges).toBe(0)
    ctx.select(order('b'))
    ctx.select(null)
    ctx.select(null)
    expect([ctx.orderChanges, ctx.revision, ctx.active]).toEqual([2, 5, null])
  })

  it('keeps a report saved elsewhere until the repair screen is shown', async () => {
    let path = '/android'
    const ctx = createAtendimento(() => path)
    ctx.reportSaved(order('a'))
    expect([ctx.active, ctx.revision]).toEqual([null, 1])
    path = '/uart'
    ctx.routeChanged(path)
    expect(ctx.active).toBeNull()
    path = '/atendimento'
    ctx.routeChanged(path)
    expect(ctx.active?.id).toBe('a')
    ctx.routeChanged(path)
    expect(ctx.revision).toBe(2)
    ctx.reportSaved(order('b'))
    await nextTick()
    expect(ctx.active?.id).toBe('b')
  })
})
