import { asRecord } from '../../shared/json'
import { count, quantity } from '../../shared/pt-br'

export const monitorMinutes = [1, 5, 10, 15, 30, 60] as const

export interface MonitorState {
  owner: string
  session_id: string
  running: boolean
  serial: string
  samples: unknown[]
  events: unknown[]
  latest: unknown
  summary: unknown
}

export function monitorStateFrom(value: unknown): MonitorState | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null
  const r = asRecord(value)
  return {
    owner: String(r.owner ?? ''),
    session_id: String(r.session_id ?? ''),
    running: r.running === true,
    serial: String(r.serial ?? ''),
    samples: Array.isArray(r.samples) ? r.samples : [],
    events: Array.isArray(r.events) ? r.events : [],
    latest: r.latest ?? null,
    summary: r.summary ?? null,
  }
}

// A monitor event is ours when it is for this user and, once we follow a
// session, for that session.
export function acceptsMonitorEvent(payload: unknown, owner: string, held: MonitorState | null): boolean {
  const e = asRecord(payload)
  return e.owner === owner && (held === null || e.session_id === held.session_id)
}

const numeric = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

// A reading of a sample with its unit, in the figures the Android readings
// use; "—" when the sample has no number for it.
export function sampleValue(sample: unknown, key: string, unit: string): string {
  const v = asRecord(sample)[key]
  return numeric(v) ? quantity(v, unit, 1) : '—'
}

export const durationText = (minutes: number) => count(minutes, 'minuto', 'minutos')

export const chartWidth = 600

// The charge line: a sample without a numeric charge breaks it, so a gap in
// the readings is never drawn as a straight slope.
export function chargeRuns(samples: readonly unknown[]): string[] {
  const n = samples.length
  const runs: string[][] = [[]]
  samples.forEach((s, i) => {
    const charge = asRecord(s).chargePct
    if (!numeric(charge)) {
      runs.push([])
      return
    }
    const x = Math.round((i / Math.max(1, n - 1)) * chartWidth * 10) / 10
    const y = 110 - Math.min(100, Math.max(0, charge))
    runs[runs.length - 1].push(`${x},${y}`)
  })
  return runs.filter((r) => r.length > 0).map((r) => r.join(' '))
}

export function monitorStatus(state: MonitorState): string {
  const samples = count(state.samples.length, 'amostra', 'amostras')
  return `${state.running ? 'Coletando amostras' : 'Acompanhamento encerrado'} · ${samples} · ${count(state.events.length, 'evento', 'eventos')}`
}
