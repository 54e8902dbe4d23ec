import { asRecord } from '../../shared/json'
import { count } from '../../shared/pt-br'

export const syslogPageSize = 100

export interface NumberedLine {
  n: number
  text: string
}

export function filteredLines(lines: readonly string[], filter: string): NumberedLine[] {
  const needle = filter.toLowerCase()
  const out: NumberedLine[] = []
  lines.forEach((text, i) => {
    if (needle === '' || text.toLowerCase().includes(needle)) out.push({ n: i + 1, text })
  })
  return out
}

export const pageCount = (matches: number) => Math.max(1, Math.ceil(matches / syslogPageSize))

export function pageOf(matches: readonly NumberedLine[], page: number): NumberedLine[] {
  const p = Math.min(Math.max(0, page), pageCount(matches.length) - 1)
  return matches.slice(p * syslogPageSize, (p + 1) * syslogPageSize)
}

export interface SyslogEvent {
  lines: string[]
  running: boolean
  message: string
  target: string
}

// Events of another user's or an earlier capture are not ours to show.
export function syslogEventFor(payload: unknown, owner: string, session: string): SyslogEvent | null {
  const e = asRecord(payload)
  if (session === '' || e.owner !== owner || e.session_id !== session) return null
  const target = e.target
  const serial = typeof target === 'string' ? target : typeof asRecord(target).serial === 'string' ? String(asRecord(target).serial) : ''
  return {
    lines: Array.isArray(e.lines) ? e.lines.map((l) => (typeof l === 'string' ? l : String(l))) : [],
    running: e.running === true,
    message: typeof e.message === 'string' ? e.message : '',
    target: serial,
  }
}

export const countsLine = (received: number, matching: number) =>
  `${count(received, 'linha recebida', 'linhas recebidas')} · ${count(matching, 'correspondência', 'correspondências')}`
