import { describe, expect, it } from 'vitest'
import type { Target } from '../../shared/target'
import { appsOf, lastUseText, passes, stopsBatch, usableIcon, userIdOf, visibleApps } from './apps'
import { autoSequence, emptyChecklist, handOver, screenResult } from './hardware'
import { readingPanels, readingsOf, restOfReply, screenTargets, selectionAfterList, selectionKey, valueText, withAutoTarget } from './reading'

const phone = (serial: string, transport = 'adb', state = 'device'): Target => ({ serial, transport, transport_id: 3, label: 'Moto', state })

describe('device list', () => {
  it('keeps only rows shaped like a device row', () => {
    const good = phone('A1')
    expect(screenTargets([good, { ...good, serial: 5 }, { ...good, transport_id: -1 }, { ...good, transport_id: null }, null, 'x'])).toEqual([
      good,
      { ...good, transport_id: null },
    ])
    expect(screenTargets({ serial: 'A1' })).toEqual([])
  })

  it.each([
    ['one row is taken even over another choice', [phone('B')], selectionKey(phone('A')), 'B:adb'],
    ['an unplugged choice is dropped', [phone('B'), phone('C')], 'A:adb', ''],
    ['a present choice stays', [phone('A'), phone('C')], 'A:adb', 'A:adb'],
  ])('%s', (_name, list, current, expected) => {
    expect(selectionAfterList(list, current)).toBe(expected)
  })

  it('puts an adb or fastboot auto-target first and ignores the others', () => {
    const list = [phone('A'), phone('B')]
    expect(withAutoTarget(list, phone('B', 'fastboot', 'fastboot'))?.map((t) => `${t.serial}:${t.transport}`)).toEqual(['B:fastboot', 'A:adb'])
    expect(withAutoTarget(list, phone('C', 'iphone'))).toBeNull()
    expect(withAutoTarget(list, { serial: 'D' })).toBeNull()
  })
})

describe('reading values', () => {
  const available = (value: unknown, unit = '', estimated = false) => ({ status: 'available', value, unit, source: 'adb', estimated })
  it.each([
    [available(3.456, 'V'), '3,46 V'],
    [available(3.456, 'mAh'), '3,5 mAh'],
    [available(45, '%'), '45%'],
    [available(3500, 'mAh', true), '≈ 3.500 mAh'],
    [available(12.345, 'GiB'), '12,35 GiB'],
    [available(true), 'Sim'],
    [available(false), 'Não'],
    [available(''), 'Não informado'],
    [available(null), 'Não informado'],
    [available(Number.NaN), 'Não informado'],
    [available({ a: 1 }), 'Não informado'],
    [available('<b>x</b>'), '<b>x</b>'],
    [{ status: 'restricted', value: 12 }, 'Acesso restrito'],
    [{ status: 'not-applicable' }, 'Não se aplica'],
    [{ status: 'weird' }, 'Não informado'],
    [{ value: 1 }, 'Não consultado'],
    [undefined, 'Não consultado'],
  ])('%j is shown as %s', (reading, expected) => {
    expect(valueText(reading)).toBe(expected)
  })

  it('finds the readings at most three analysis levels down', () => {
    const readings = { model: available('G8') }
    expect(readingsOf({ analysis: { analysis: { analysis: { readings } } } })).toEqual(readings)
    expect(readingsOf({ analysis: { analysis: { analysis: { analysis: { readings } } } } })).toEqual({})
    expect(restOfReply({ analysis: { readings, verdict: 'ok' }, other: 1 })).toEqual({ verdict: 'ok' })
  })

  it('builds rows with status, detail and the row icon', () => {
    const panels = readingPanels({ readings: { voltage: available(4.1, 'V', true), root: { status: 'failed' } } })
    expect(panels.map((p) => p.id)).toEqual(['aparelho', 'sistema', 'processador', 'bateria', 'energia', 'armazenamento', 'rede', 'radio', 'seguranca', 'cameras'])
    const rows = panels.flatMap((p) => p.rows)
    expect(rows).toHaveLength(70)
    expect(rows.find((r) => r.key === 'voltage')).toMatchObject({ value: '≈ 4,1 V', available: true, icon: 'bolt', detail: 'adb · Estimativa do sistema' })
    expect(rows.find((r) => r.key === 'root')).toMatchObject({ value: 'Consulta falhou', available: false, status: 'failed', icon: 'shield' })
    expect(rows.find((r) => r.key === 'kernel')).toMatchObject({ value: 'Não consultado', status: 'not-collected', icon: 'cpu' })
  })
})

describe('hardware checklist', () => {
  it('hands over only the entries that carry something, in checklist order', () => {
    const list = emptyChecklist()
    expect(handOver('S1', list)).toBeNull()
    list.compass.status = 'ok'
    list.screen.note = 'kept after a clear'
    list.touch.observation = '   '
    list.wifi.observation = 'antena solta'
    expect(handOver('S1', list)?.checks.map((c) => c.id)).toEqual(['screen', 'wifi', 'compass'])
  })

  it.each([
    [{ status: 'ok', note: 'n', evidence: { db: 3 }, audio: 'UklG' }, { status: 'ok', note: 'n', evidence: { db: 3 }, audio: 'UklG' }],
    [{ status: 'passed', note: 5, evidence: [1] }, { status: 'unavailable', note: '', evidence: null }],
    ['nonsense', { status: 'unavailable', note: '', evidence: null }],
  ])('screens the test reply %j', (reply, expected) => {
    expect(screenResult(reply)).toEqual(expected)
  })
})

describe('app triage', () => {
  const apps = [
    { packageName: 'com.b', label: 'Banco', signals: ['x'], lastUsed: { at: '2026-01-02 10:11:12' } },
    { packageName: 'com.a', label: 'álbum', system: true, lastUsed: { at: 'ontem' } },
    { packageName: 'com.c', signals: ['x', 'y'], permissions: ['android.permission.SYSTEM_ALERT_WINDOW'] },
    { packageName: 'com.d', label: 'Diário', enabled: false, lastUsed: { at: '2026-03-01 08:00:00' }, launcher: false },
  ]
  it.each([
    ['all', ['com.a', 'com.b', 'com.c', 'com.d']],
    ['review', ['com.b', 'com.c']],
    ['system', ['com.a']],
    ['user', ['com.b', 'com.c', 'com.d']],
    ['disabled', ['com.d']],
    ['overlay', ['com.c']],
    ['hidden', ['com.d']],
    ['installer', []],
  ])('filter %s', (filter, expected) => {
    expect(visibleApps(apps, '', filter, 'name').map((a) => a.packageName)).toEqual(expected)
  })

  it.each([
    ['name', ['com.a', 'com.b', 'com.c', 'com.d']],
    ['risk', ['com.c', 'com.b', 'com.a', 'com.d']],
    ['used', ['com.d', 'com.b', 'com.a', 'com.c']],
  ])('sort %s', (sort, expected) => {
    expect(visibleApps(apps, '', 'all', sort).map((a) => a.packageName)).toEqual(expected)
  })

  it('searches package and label together, case-blind', () => {
    expect(visibleApps(apps, 'BANCO', 'all', 'name').map((a) => a.packageName)).toEqual(['com.b'])
    expect(visibleApps(apps, 'com.', 'all', 'name')).toHaveLength(4)
    expect(passes({ requestedPermissions: ['REQUEST_INSTALL_PACKAGES'] }, 'installer')).toBe(true)
  })

  it('reads last use, profile and apps defensively', () => {
    expect(lastUseText(apps[0])).toBe('Aberto por último: 02/01/2026 às 10:11')
    expect(lastUseText(apps[1])).toBe('Sem registro de quando foi aberto')
    expect(userIdOf({ userId: '0' })).toBeNull()
    expect(userIdOf({ userId: 0 })).toBe(0)
    expect(appsOf({ apps: [null, 3] })).toEqual([{}, {}])
  })

  it('stops a batch only on a declined confirmation or a changed profile', () => {
    expect(stopsBatch('Operação cancelada pelo técnico.')).toBe(true)
    expect(stopsBatch('O perfil do aparelho mudou.')).toBe(true)
    expect(stopsBatch('Falha')).toBe(false)
  })

  const png = (width: number, height: number, signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) => {
    const bytes = [...signature, 0, 0, 0, 13, ...'IHDR'.split('').map((c) => c.charCodeAt(0))]
    for (const n of [width, height]) bytes.push((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255)
    bytes.push(8, 6, 0, 0, 0)
    return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`
  }
  it.each([
    [png(96, 96), true],
    [png(97, 96), false],
    [png(96, 96, [0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0]), false],
    [png(96, 96).replace('image/png', 'image/jpeg'), false],
    [`${png(96, 96)}${'A'.repeat(150_030)}`, false],
    ['data:image/png;base64,iVBO$$', false],
    ['data:image/png;base64,iVBORw0KGgo=', false],
    [42, false],
  ])('icon %# usable: %s', (icon, expected) => {
    expect(usableIcon(icon)).toBe(expected)
  })
})

describe('automatic sequence', () => {
  it('goes on after failures and files nothing once cancelled mid-test', async () => {
    const filed: [string, unknown][] = []
    let cancelled = false
    let calls = 0
    const done = await autoSequence(
      async (item) => {
        calls++
        if (item === 'microphone') throw new Error('')
        if (calls === 4) {
          cancelled = true // the technician pressed cancel while the fourth ran
          return { status: 'ok', note: 'late' }
        }
        return { status: 'ok', note: item }
      },
      () => !cancelled,
      () => undefined,
      (item, reply) => filed.push([item, reply]),
      (e) => (e instanceof Error ? e.message : ''),
    )
    expect(done).toBe(false)
    expect(calls).toBe(4)
    expect(filed).toEqual([
      ['speaker', { status: 'ok', note: 'speaker' }],
      ['microphone', { status: 'unavailable', note: 'Medição indisponível.', evidence: null }],
      ['vibration', { status: 'ok', note: 'vibration' }],
    ])
  })
})
