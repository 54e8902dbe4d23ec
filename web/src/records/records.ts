import { asNumber, asRecord, asText } from '../shared/json'
import { orderLabel, recordOrderLabel } from './order-label'

export interface RecordOrder {
  id: string
  customer: string
  number: string
}

export interface RecordSummary {
  id: string
  kind: string
  title: string
  target: string
  created_at: number
  updated_at: number
  order: RecordOrder | null
}

export interface FullRecord extends RecordSummary {
  data: unknown
}

// A summary row as the store sends it; a record without an order carries no
// `order` key at all, which reads as null.
export function summaryFrom(value: unknown): RecordSummary {
  const v = asRecord(value)
  const o = v.order
  return {
    id: asText(v.id, ''),
    kind: asText(v.kind, ''),
    title: asText(v.title, ''),
    target: asText(v.target, ''),
    created_at: asNumber(v.created_at) ?? 0,
    updated_at: asNumber(v.updated_at) ?? 0,
    order:
      typeof o === 'object' && o !== null && !Array.isArray(o)
        ? { id: asText(asRecord(o).id, ''), customer: asText(asRecord(o).customer, ''), number: asText(asRecord(o).number, '') }
        : null,
  }
}

export function recordFrom(value: unknown): FullRecord {
  return { ...summaryFrom(value), data: asRecord(value).data ?? null }
}

export function summariesFrom(value: unknown): RecordSummary[] {
  return Array.isArray(value) ? value.map(summaryFrom) : []
}

// Local Brazilian date and time of a Unix time in seconds.
export function localTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' })
}

// Search over title, target, order number and customer, pt-BR lower-case.
export function matchesSearch(row: RecordSummary, search: string): boolean {
  const q = search.trim().toLocaleLowerCase('pt-BR')
  if (q === '') return true
  const hay = [row.title, row.target, row.order?.number ?? '', row.order?.customer ?? '']
    .join(' ')
    .toLocaleLowerCase('pt-BR')
  return hay.includes(q)
}

export function searchLabel(kind: string): string {
  if (kind === 'repair') return 'Buscar por nome do cliente ou número da OS'
  if (kind === 'android' || kind === 'iphone' || kind === 'panic') return 'Buscar por cliente, OS, título ou aparelho'
  return 'Buscar por título ou aparelho'
}

export const deviceKinds = new Set(['android', 'iphone', 'panic'])

// What a list of saved records is called by assistive technology: one screen
// may hold lists of two kinds under the same visible heading, and each list
// needs a name of its own.
const kindNames: Record<string, string> = { android: 'Android', iphone: 'iPhone', panic: 'panic' }
export function browserName(kind: string): string {
  if (kind === 'repair') return 'Últimos atendimentos'
  return kindNames[kind] ? `Registros salvos · ${kindNames[kind]}` : 'Registros salvos'
}
export const pageSize = 50

// What a row's open button shows, in order, each piece with its class: the
// title (for repair orders the order's own label when it has a number), the
// order a device record belongs to, the target, and the last change.
export interface RowPart {
  part: 'title' | 'order' | 'target' | 'time'
  text: string
}
export function rowParts(kind: string, row: RecordSummary): RowPart[] {
  const title = kind === 'repair' && row.order && row.order.number !== '' ? orderLabel(row.order.number, row.order.customer) : row.title
  const parts: RowPart[] = [{ part: 'title', text: title }]
  if (deviceKinds.has(kind)) parts.push({ part: 'order', text: recordOrderLabel(row) })
  if (kind !== 'repair' && row.target !== '') parts.push({ part: 'target', text: row.target })
  parts.push({ part: 'time', text: localTime(row.updated_at) })
  return parts
}
