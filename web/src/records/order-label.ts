import { asRecord } from '../shared/json'

// "OS" counts as the number's own prefix only when what follows is not a
// letter of any alphabet: "OS-12" and "os 7" stay, "OSMAR" becomes "OS OSMAR".
const ownPrefix = /^os(?!\p{L})/iu

export function orderLabel(number: string, customer: string): string {
  const n = number === '' ? 'OS sem número' : ownPrefix.test(number) ? number : `OS ${number}`
  return `${n} · ${customer === '' ? 'Cliente não informado' : customer}`
}

export const noOrderLabel = 'Sem vínculo com uma OS'

// The label of the order a record belongs to; an absent order counts as none.
export function recordOrderLabel(record: { order?: unknown }): string {
  if (record.order === null || record.order === undefined || typeof record.order !== 'object') return noOrderLabel
  const o = asRecord(record.order)
  return orderLabel(textOf(o.number), textOf(o.customer))
}

function textOf(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : ''
}
