import { asRecord } from '../shared/json'
import { statusWords } from './fields'

export const phases = [
  { value: 'avulso', label: 'Leitura avulsa' },
  { value: 'entrada', label: 'Entrada' },
  { value: 'saida', label: 'Saída' },
  { value: 'acompanhamento', label: 'Acompanhamento' },
] as const

export const rawOmitted = 'Registro bruto omitido.'
const rawKeys = new Set(['sections', 'log', 'raw', 'panic text', 'transcript'])

// What a read-only (saved) panel exports: the order number and the test
// results, else the data as it is.
export function reportData(data: unknown, readOnly: boolean): unknown {
  const d = asRecord(data)
  const number = typeof d.orderNumber === 'string' || typeof d.orderNumber === 'number' ? String(d.orderNumber) : ''
  if (readOnly && (number !== '' || Array.isArray(d.sections))) {
    const results = Array.isArray(d.sections) ? d.sections : d.analysis !== undefined ? d.analysis : data
    return { 'Número da OS': number, 'Resultados dos testes': results }
  }
  return data
}

// Without identifiers the device's target and every raw capture stay on this
// computer; icons never leave.
export function filterForExport(value: unknown, includeIdentifiers: boolean): unknown {
  if (Array.isArray(value)) return value.map((v) => filterForExport(v, includeIdentifiers))
  if (typeof value !== 'object' || value === null) return value
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(value)) {
    if (k === 'icon') continue
    if (!includeIdentifiers && k === 'target') continue
    out[k] = !includeIdentifiers && rawKeys.has(k) ? rawOmitted : filterForExport(v, includeIdentifiers)
  }
  return out
}

export const storedPhase = (data: unknown): string => {
  const p = asRecord(data).phase
  return p === 'entrada' || p === 'saida' || p === 'acompanhamento' ? p : 'avulso'
}

// Summary of a saved section: up to 100 labelled rows and one line.
export interface SummaryRow {
  label: string
  status: string
  note: string
}
export interface Summary {
  rows: SummaryRow[]
  summary: string
}

const cut = 500
const piece = (v: unknown): string =>
  typeof v === 'string' ? v.slice(0, cut) : typeof v === 'number' ? String(v).slice(0, cut) : ''

export const reportStatusWords: Readonly<Record<string, string>> = { ...statusWords, warning: 'Atenção' }

export function statusWord(status: string): string {
  return Object.prototype.hasOwnProperty.call(reportStatusWords, status) ? reportStatusWords[status] : status
}

export function summarise(value: unknown): Summary {
  const v = asRecord(value)
  const a = typeof v.analysis === 'object' && v.analysis !== null && !Array.isArray(v.analysis) ? asRecord(v.analysis) : v
  const source = Array.isArray(value) ? value : Array.isArray(a.checks) ? a.checks : []
  const rows: SummaryRow[] = []
  for (const item of source.slice(0, 100)) {
    const r = asRecord(item)
    const label = [r.label, r.title, r.name, r.id].map(piece).find((t) => t !== '') ?? ''
    if (label === '') continue
    const note = [r.note, r.detail, r.notes, r.observation].map(piece).filter((t) => t !== '').join(' · ')
    rows.push({ label, status: piece(r.status), note })
  }
  const candidates = [asRecord(a.presentation).summary, a.verdict, a.summary, asRecord(a.summary).model, a.message, value]
  const summary = candidates.map(piece).find((t) => t !== '') ?? ''
  return { rows, summary }
}

export interface ReportSection {
  title: string
  summary: Summary
}

export function reportSections(data: Record<string, unknown>): ReportSection[] {
  if (Array.isArray(data.sections)) {
    return data.sections.map((s) => {
      const e = asRecord(s)
      const t = typeof e.title === 'string' || typeof e.title === 'number' ? String(e.title) : 'Resultado'
      return { title: t, summary: summarise(e.data) }
    })
  }
  return [{ title: 'Resultado da leitura', summary: summarise(data.analysis !== undefined ? data.analysis : data) }]
}

export const detailPage = 8000

export function pageCount(text: string): number {
  return Math.max(1, Math.ceil(text.length / detailPage))
}
