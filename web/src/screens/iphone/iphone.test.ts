import { describe, expect, it } from 'vitest'
import type { Target } from '../../shared/target'
import { checkPanels, checkPanelSpecs, checkValueText, replyPanels } from './check-panels'
import { crashReadMessage, filesFrom, keptSelection, panicReadMessage, targetKey, withAutoTarget } from './devices'
import { emptyInspection, reportSections } from './inspection'
import { acceptsMonitorEvent, chargeRuns, durationText, monitorMinutes, monitorStateFrom, monitorStatus, sampleValue } from './monitor'
import { stateAfterStart } from './job-state'
import { acceptsRestoreEvent, gibText, phaseHeading, restoreStateFrom } from './restore'
import { pageTop, ResizeLoop } from './service'
import { filteredLines, pageCount, pageOf, syslogEventFor } from './syslog'

const phone = (serial: string, transport = 'iphone'): Target => ({ serial, transport, transport_id: null, label: 'iPhone', state: 'device' })

describe('iPhone check panels', () => {
  it('has the 81 fixed labels', () => {
    expect(checkPanelSpecs.reduce((n, p) => n + p.labels.length, 0)).toBe(81)
  })

  it.each([
    [null, 'Não informado'],
    ['', 'Não informado'],
    ['—', 'Não informado'],
    [true, 'Sim'],
    [false, 'Não'],
    [0, '0'],
    ['17.5', '17.5'],
    [{ a: 1 }, 'Não informado'],
    [[1], 'Não informado'],
    [Number.NaN, 'Não informado'],
  ])('value %j reads %s', (value, text) => {
    expect(checkValueText(value)).toBe(text)
  })

  it('takes the first row with the exact label and skips rows that are not lists', () => {
    const reply = {
      panels: [
        { id: 'bateria', note: 'Medida pelo medidor', rows: ['Ciclos', { 0: 'Ciclos', 1: 9 }, ['ciclos', 1], ['Ciclos', 412], ['Ciclos', 7], ['Tensão', '—']] },
        { id: 'outro', rows: [['Modelo', 'x']] },
      ],
    }
    const panels = checkPanels(reply)
    const bateria = panels.find((p) => p.id === 'bateria')!
    expect(bateria.note).toBe('Medida pelo medidor')
    expect(bateria.rows.find((r) => r.label === 'Ciclos')).toEqual({ label: 'Ciclos', value: '412', available: true })
    expect(bateria.rows.find((r) => r.label === 'Tensão')).toEqual({ label: 'Tensão', value: 'Não informado', available: false })
    expect(panels.find((p) => p.id === 'aparelho')!.rows.every((r) => !r.available)).toBe(true)
    expect(panels.map((p) => p.id)).toEqual(checkPanelSpecs.map((p) => p.id))
  })

  it('finds the panel list at most three analysis members down', () => {
    const panels = [{ id: 'aparelho', rows: [['Modelo', 'iPhone 13']] }]
    expect(replyPanels({ analysis: { analysis: { analysis: { panels } } } })).toBe(panels)
    expect(replyPanels({ analysis: { analysis: { analysis: { analysis: { panels } } } } })).toEqual([])
    expect(replyPanels({ panels: 'x', analysis: { panels } })).toBe(panels)
  })
})

describe('report sections', () => {
  it('keeps first-reading order, replaces in place and puts the inspection last', () => {
    const map = new Map<string, unknown>([['Panic Full', 1], ['Aplicativos', 2]])
    map.set('Panic Full', 3)
    const inspection = emptyInspection()
    expect(reportSections(map, inspection).map((s) => s.title)).toEqual(['Panic Full', 'Aplicativos'])
    inspection.face.status = 'issue'
    inspection.rear.notes = 'lente riscada'
    const sections = reportSections(map, inspection)
    expect(sections[0]).toEqual({ title: 'Panic Full', data: 3 })
    expect(sections[2]).toEqual({
      title: 'Câmeras e Face ID',
      data: [
        { label: 'Câmeras traseiras', status: 'Não testado', notes: 'lente riscada' },
        { label: 'Face ID', status: 'Falha observada', notes: '' },
      ],
    })
    inspection.face.status = 'untested'
    inspection.rear.notes = '   '
    expect(reportSections(map, inspection)).toHaveLength(2)
  })
})

describe('device list', () => {
  it.each([
    ['a lone phone is chosen over the old selection', [phone('A')], 'B:iphone', 'A:iphone'],
    ['an unplugged phone loses the selection', [phone('A'), phone('C')], 'B:iphone', ''],
    ['a phone still there keeps it', [phone('A'), phone('B')], 'B:iphone', 'B:iphone'],
    ['the same serial in another mode is another row', [phone('B', 'recovery'), phone('C')], 'B:iphone', ''],
    ['an empty list clears it', [], 'B:iphone', ''],
  ])('%s', (_name, list, key, kept) => {
    expect(keptSelection(list, key)).toBe(kept)
  })

  it('puts an automatic iPhone target first, once', () => {
    const list = [phone('A'), phone('B')]
    expect(withAutoTarget(list, phone('B', 'dfu')).map(targetKey)).toEqual(['B:dfu', 'A:iphone'])
    expect(withAutoTarget(list, phone('Z', 'usb'))).toEqual(list)
  })

  it('words the read messages', () => {
    expect(panicReadMessage({ found: 40, limited: true }, 25)).toBe('A coleta encontrou 40 registros. Foram abertos 25 dentro dos limites de leitura.')
    expect(panicReadMessage({ found: 3, limited: false }, 3)).toBe('3 registros de panic copiados. Os arquivos foram mantidos no iPhone.')
    expect(panicReadMessage({ found: 1, limited: false }, 1)).toBe('1 registro de panic copiado. Os arquivos foram mantidos no iPhone.')
    expect(crashReadMessage({ found: 1 })).toBe('1 registro encontrado. Escolha o arquivo para analisar.')
    expect(crashReadMessage({ found: '12' })).toBe('12 registros encontrados. Escolha o arquivo para analisar.')
    expect(crashReadMessage({})).toBe('0 registros encontrados. Escolha o arquivo para analisar.')
    expect(filesFrom({ files: [{ name: 'a.ips', text: 7 }, {}] })).toEqual([{ name: 'a.ips', text: '7' }, { name: '', text: '' }])
  })
})

describe('live syslog', () => {
  it('numbers lines by arrival and pages the matches', () => {
    const lines = Array.from({ length: 250 }, (_, i) => (i % 2 === 0 ? `kernel ${i}` : `SpringBoard ${i}`))
    const all = filteredLines(lines, '')
    expect(pageCount(all.length)).toBe(3)
    expect(pageOf(all, 2).map((l) => l.n)).toEqual(Array.from({ length: 50 }, (_, i) => 201 + i))
    const sb = filteredLines(lines, 'springBOARD')
    expect(sb).toHaveLength(125)
    expect(sb[0]).toEqual({ n: 2, text: 'SpringBoard 1' })
    expect(pageCount(0)).toBe(1)
    expect(pageOf([], 5)).toEqual([])
  })

  it.each([
    ['ours', { owner: 'u1', session_id: 's1', target: 'A', lines: ['x'], running: true, message: '' }, 'u1', 's1', true],
    ['another user', { owner: 'u2', session_id: 's1', lines: [] }, 'u1', 's1', false],
    ['an earlier capture', { owner: 'u1', session_id: 's0', lines: [] }, 'u1', 's1', false],
    ['before the start reply', { owner: 'u1', session_id: '', lines: [] }, 'u1', '', false],
  ])('accepts an event from %s', (_n, payload, owner, session, accepted) => {
    expect(syslogEventFor(payload, owner, session) !== null).toBe(accepted)
  })
})

describe('battery monitor', () => {
  it.each([
    ['a gap breaks the line', [80, null, 79, 78], ['0,30', '400,31 600,32']],
    ['charges are clamped', [120, -5], ['0,10 600,110']],
    ['one sample sits at the left', [50], ['0,60']],
    ['x keeps one decimal', [1, 2, 3, 4, 5, 6, 7], ['0,109 100,108 200,107 300,106 400,105 500,104 600,103']],
    ['no charge at all draws nothing', [null, 'x'], []],
  ])('%s', (_name, charges, runs) => {
    expect(chargeRuns(charges.map((c) => ({ chargePct: c })))).toEqual(runs)
  })

  it('rounds x to one decimal for odd sample counts', () => {
    expect(chargeRuns([50, 50, 50, 50].map((c) => ({ chargePct: c })))[0]).toBe('0,60 200,60 400,60 600,60')
    expect(chargeRuns(Array.from({ length: 8 }, () => ({ chargePct: 0 })))[0].split(' ')[1]).toBe('85.7,110')
  })

  it('follows only its own session once it holds one', () => {
    const held = monitorStateFrom({ owner: 'u1', session_id: 's1', running: true, samples: [{}], events: [] })!
    expect(acceptsMonitorEvent({ owner: 'u1', session_id: 's2' }, 'u1', held)).toBe(false)
    expect(acceptsMonitorEvent({ owner: 'u1', session_id: 's2' }, 'u1', null)).toBe(true)
    expect(acceptsMonitorEvent({ owner: 'u2', session_id: 's1' }, 'u1', held)).toBe(false)
    expect(monitorStatus(held)).toBe('Coletando amostras · 1 amostra · 0 eventos')
  })

  it.each([
    ['a temperature with its decimal comma', { tempC: 31.5 }, 'tempC', '°C', '31,5 °C'],
    ['a charge, the percent sign right after the digits', { chargePct: 77 }, 'chargePct', '%', '77%'],
    ['a current to one decimal', { ampMa: -415.46 }, 'ampMa', 'mA', '-415,5 mA'],
    ['a voltage in thousands of millivolts', { voltMv: 4010 }, 'voltMv', 'mV', '4.010 mV'],
    ['a number given as text', { voltMv: '4100' }, 'voltMv', 'mV', '—'],
    ['no sample at all', null, 'tempC', '°C', '—'],
  ])('shows %s', (_n, sample, key, unit, text) => {
    expect(sampleValue(sample, key, unit)).toBe(text)
  })

  it('names each duration with its own noun', () => {
    expect(monitorMinutes.map(durationText)).toEqual(['1 minuto', '5 minutos', '10 minutos', '15 minutos', '30 minutos', '60 minutos'])
  })
})

describe('restore', () => {
  it.each([
    [6_573_912_064, '6.12 GiB'],
    [0, '0.00 GiB'],
    [1024 ** 3, '1.00 GiB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(gibText(bytes)).toBe(text)
  })

  it('keeps a running restore against events of another session', () => {
    const running = restoreStateFrom({ owner: 'u1', session_id: 'r1', phase: 'running', percent: null })!
    expect(running.percent).toBeNull()
    expect(acceptsRestoreEvent({ owner: 'u1', session_id: 'r2' }, 'u1', running)).toBe(false)
    expect(acceptsRestoreEvent({ owner: 'u1', session_id: 'r1' }, 'u1', running)).toBe(true)
    expect(acceptsRestoreEvent({ owner: 'u1', session_id: 'r2' }, 'u1', { ...running, phase: 'completed' })).toBe(true)
    expect(acceptsRestoreEvent({ owner: 'u2', session_id: 'r1' }, 'u1', null)).toBe(false)
    expect(['running', 'completed', 'cancelled', 'failed'].map(phaseHeading)).toEqual([
      'Processo em andamento', 'Processo concluído', 'Processo interrompido', 'Falha na restauração',
    ])
  })
})

describe('a job started while its events race the reply', () => {
  const state = (session_id: string, phase: string) => restoreStateFrom({ owner: 'u1', session_id, phase, lines: [phase] })
  it.each([
    ['an event of the started session came first: it stays', state('r2', 'completed'), state('r2', 'running'), 'completed'],
    ['only the previous session is held: the reply replaces it', state('r1', 'completed'), state('r2', 'running'), 'running'],
    ['nothing held: the reply', null, state('r2', 'running'), 'running'],
  ])('%s', (_, held, reply, phase) => {
    expect(stateAfterStart(held, reply)?.phase).toBe(phase)
  })
})

describe('service page resizing', () => {
  it('folds changes during a slow request into one follow-up', async () => {
    let release: () => void = () => {}
    let sent = 0
    const loop = new ResizeLoop(
      () => {
        sent++
        return new Promise<void>((r) => (release = r))
      },
      () => true,
      () => {},
    )
    const first = loop.request()
    for (let i = 0; i < 10; i++) void loop.request()
    expect(sent).toBe(1)
    release()
    await Promise.resolve()
    await Promise.resolve()
    expect(sent).toBe(2)
    release()
    await first
    expect(sent).toBe(2)
  })

  it('stops once the view is removed and keeps quiet about its failures', async () => {
    let alive = true
    const failures: unknown[] = []
    const loop = new ResizeLoop(
      async () => {
        alive = false
        throw new Error('x')
      },
      () => alive,
      (e) => failures.push(e),
    )
    await loop.request()
    expect(failures).toEqual([])
    await loop.request()
    expect(failures).toEqual([])
  })

  it.each([
    [10.4, 1, 10],
    [10.4, 2, 21],
    [-3, 2, 0],
  ])('top %d at ratio %d is %d physical pixels', (rect, ratio, top) => {
    expect(pageTop(rect, ratio)).toBe(top)
  })
})
