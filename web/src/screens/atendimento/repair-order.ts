import { orderLabel } from '../../records/order-label'
import type { FullRecord } from '../../records/records'
import { asRecord, asText } from '../../shared/json'
import type { Settings } from '../../shared/settings'

export const orderSchema = 'service-order-v1'

// The customer and number an order was stored with (empty for none).
export function storedOrderFields(order: FullRecord | null): { customer: string; number: string } {
  const d = asRecord(order?.data)
  return { customer: asText(d.customer, ''), number: asText(d.orderNumber, '') }
}

// The record_save body for an order: its earlier data kept, the layout
// marked, and an old order's target kept as its legacy identifier.
export function orderRecord(previous: FullRecord | null, customer: string, number: string) {
  const c = customer.trim()
  const n = number.trim()
  const before = asRecord(previous?.data)
  const data: Record<string, unknown> = { ...before, schema: orderSchema }
  if (previous && previous.target !== '' && !Object.prototype.hasOwnProperty.call(before, 'orderNumber'))
    data.legacyIdentifier = previous.target
  data.customer = c
  data.orderNumber = n
  return { kind: 'repair', id: previous?.id ?? null, title: orderLabel(n, c), target: n, data }
}

export function isDirty(active: FullRecord | null, customer: string, number: string): boolean {
  if (!active) return true
  const s = storedOrderFields(active)
  return customer.trim() !== s.customer || number.trim() !== s.number
}

export function orderLabelOf(order: FullRecord): string {
  const s = storedOrderFields(order)
  return orderLabel(s.number, s.customer)
}

// 32 lowercase hex: a random UUID without its hyphens.
export function newRequestId(): string {
  return crypto.randomUUID().replace(/-/g, '')
}

export interface HostSection {
  title: string
  data: unknown
}

export type ReportPhase = 'avulso' | 'entrada' | 'saida' | 'acompanhamento'

export function reportRecord(
  platform: 'Android' | 'iPhone',
  target: string,
  sections: readonly HostSection[],
  phase: ReportPhase,
  notes: string,
  settings: Settings,
) {
  return {
    id: null,
    kind: platform === 'Android' ? 'android' : 'iphone',
    title: `Relatório ${platform}`,
    target,
    data: {
      sections: sections.map((s) => ({ title: s.title, data: s.data })),
      phase,
      notes,
      workshop: settings.workshop,
      technician: settings.technician,
      contact: settings.contact,
    },
  }
}
