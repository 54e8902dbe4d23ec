import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { createAtendimento } from '../records/atendimento'
import { useSaveReport } from './atendimento/save-report'
import { defaultSettings } from '../shared/settings'
import { isDirty, newRequestId, orderRecord, reportRecord } from './atendimento/repair-order'
import { acceptAvatar, displayName, handle, initials } from './profile/profile'
import { chosenSettings, mergeSettings, toolRows } from './settings/settings-form'
import type { FullRecord } from '../records/records'

const record = (over: Partial<FullRecord>): FullRecord => ({
  id: 'a'.repeat(32), kind: 'repair', title: '', target: '', created_at: 1, updated_at: 1, order: null, data: {}, ...over,
})

describe('repair order record', () => {
  it('stores the trimmed number and customer with the layout mark', () => {
    expect(orderRecord(null, '  Ana Lima ', '  1234  ')).toEqual({
      kind: 'repair', id: null, title: 'OS 1234 · Ana Lima', target: '1234',
      data: { schema: 'service-order-v1', customer: 'Ana Lima', orderNumber: '1234' },
    })
  })

  it('keeps an older order’s keys and its old identifier', () => {
    const old = record({ target: 'A-77', data: { customer: 'Ana', device: 'SM-A5', schema: 'x' } })
    expect(orderRecord(old, 'Ana', 'OS-77')).toEqual({
      kind: 'repair', id: old.id, title: 'OS-77 · Ana', target: 'OS-77',
      data: { customer: 'Ana', device: 'SM-A5', schema: 'service-order-v1', legacyIdentifier: 'A-77', orderNumber: 'OS-77' },
    })
    const current = record({ target: 'OS-77', data: { customer: 'Ana', orderNumber: 'OS-77' } })
    expect(orderRecord(current, 'Ana', 'OS-78').data).not.toHaveProperty('legacyIdentifier')
  })

  it.each([
    [null, 'Ana', '1', true],
    [record({ data: { customer: 'Ana', orderNumber: '1' } }), ' Ana ', '1 ', false],
    [record({ data: { customer: 'Ana', orderNumber: 1 } }), 'Ana', '1', false],
    [record({ data: { customer: 'Ana', orderNumber: '1' } }), 'Ana', '2', true],
  ])('dirty form (%#)', (active, c, n, dirty) => expect(isDirty(active, c, n)).toBe(dirty))

  it('draws 32 lowercase hex request ids and builds the report record', () => {
    const a = newRequestId()
    expect(a).toMatch(/^[0-9a-f]{32}$/)
    expect(newRequestId()).not.toBe(a)
    const s = { ...defaultSettings(), workshop: 'Oficina', technician: 'Bia', contact: '11' }
    expect(reportRecord('iPhone', 'UDID', [{ title: 'Bateria', data: { x: 1 }, extra: 1 } as never], 'saida', 'ok', s)).toEqual({
      id: null, kind: 'iphone', title: 'Relatório iPhone', target: 'UDID',
      data: { sections: [{ title: 'Bateria', data: { x: 1 } }], phase: 'saida', notes: 'ok', workshop: 'Oficina', technician: 'Bia', contact: '11' },
    })
  })
})

describe('settings form', () => {
  it('follows new settings except in fields the user edited', () => {
    const saved = defaultSettings()
    const local = { ...saved, workshop: 'Oficina nova' }
    const next = { ...saved, theme: 'sand', adb_dir: '/opt/adb', workshop: 'Outra' }
    expect(mergeSettings(local, saved, next)).toEqual({ ...next, workshop: 'Oficina nova' })
  })

  it('reads tool rows and a chosen folder reply', () => {
    expect(toolRows([{ name: 'adb', group: 'android', path: '/usr/bin/adb', source: 'PATH' }, { name: 'fastboot', group: 'android' }])).toEqual([
      { name: 'adb', group: 'android', path: '/usr/bin/adb', source: 'PATH' },
      { name: 'fastboot', group: 'android', path: null, source: null },
    ])
    expect(toolRows(null)).toEqual([])
    expect(chosenSettings(null)).toBeNull()
    expect(chosenSettings({ ...defaultSettings(), adb_dir: '/opt' })?.adb_dir).toBe('/opt')
  })
})

describe('profile', () => {
  const user = (name: string, surname = '', login = '') => ({ id: 'u', name, email: 'e', profile: { surname, login, avatar_id: null } })

  it.each([
    [user(' Ana ', ' Lima '), 'Ana Lima', 'AL'],
    [user('ana maria', 'souza'), 'ana maria souza', 'AS'],
    [user('élida'), 'élida', 'É'],
    [user('  ', ''), '', ''],
  ])('name and initials (%#)', (u, name, letters) => {
    expect(displayName(u)).toBe(name)
    expect(initials(name)).toBe(letters)
  })

  it('strips leading at signs from the handle', () => {
    expect(handle(user('a', '', ' @@ana '))).toBe('ana')
    expect(handle(user('a'))).toBe('')
    expect(handle({ id: 'u', name: 'a', email: 'e' })).toBe('')
  })

  it.each([
    ['data:image/png;base64,iVBO', true],
    ['data:image/jpeg;base64,/9j/', true],
    ['data:image/avif;base64,AAAA', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/png,raw', false],
    ['https://example.test/a.png', false],
    ['DATA:image/png;base64,iVBO', false],
    [42, false],
  ])('avatar %j accepted: %s', (reply, ok) => expect(acceptAvatar(reply) !== '').toBe(ok))
})

describe('saving a report into an order', () => {
  const order = record({ id: 'o'.repeat(32), title: 'OS 7 · Bia', data: { customer: 'Bia', orderNumber: '7' } })

  function setup(attach: (req: Record<string, unknown>) => Promise<unknown>, onGet?: () => void) {
    const ctx = createAtendimento(() => '/android')
    ctx.select(order)
    const props = reactive({
      platform: 'Android' as const,
      sections: [{ title: 'Bateria', data: { level: 80 } as unknown }],
      target: 'R58N',
      settings: defaultSettings(),
      visible: true,
    })
    const attached: string[] = []
    let n = 0
    const request = async (req: Record<string, unknown>) => {
      if (req.operation === 'record_get') {
        onGet?.()
        return order
      }
      if (req.operation === 'attach_report') {
        attached.push(req.request_id as string)
        return attach(req)
      }
      return req.operation === 'records_list' ? [order] : []
    }
    const s = useSaveReport(props, ctx, request, () => `${++n}`.padStart(32, '0'))
    return { ctx, props, s, attached }
  }

  it('repeats a failed save under the same request id and draws a new one after a change', async () => {
    let fail = true
    const { ctx, s, attached } = setup(async (req) => {
      if (fail) throw new Error('A API de diagnóstico demorou para responder.')
      return { ...(req.record as object), id: req.request_id }
    })
    expect(s.state.chosen).toBe(order.id)
    await s.save()
    expect(s.runner.error).toBe('A API de diagnóstico demorou para responder.')
    fail = false
    await s.save()
    expect(attached[0]).toBe(attached[1])
    expect(s.state.done).toBe('Relatório salvo no atendimento. OS 7 · Bia')
    expect(s.canSave.value).toBe(false)
    expect(ctx.revision).toBe(2)
    s.state.phase = 'saida'
    expect(s.canSave.value).toBe(true)
    await s.save()
    expect(attached).toHaveLength(3)
    expect(attached[2]).not.toBe(attached[1])
  })

  it('stops when the readings change while the order is read', async () => {
    let changed = () => {}
    const { s, attached } = setup(async () => ({}), () => changed())
    changed = () => (s.state.notes = 'troca de conector')
    await s.save()
    expect(s.runner.error).toBe('Os dados mudaram. Confira a OS e tente salvar novamente.')
    expect(attached).toEqual([])
  })

  it('cannot save without sections or without an order', async () => {
    const { props, s } = setup(async () => ({}))
    props.sections = []
    expect(s.canSave.value).toBe(false)
    props.sections = [{ title: 'Tela', data: {} }]
    s.state.chosen = ''
    expect(s.canSave.value).toBe(false)
  })
})
