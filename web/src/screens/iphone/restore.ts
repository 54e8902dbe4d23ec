import { asRecord } from '../../shared/json'

export interface Firmware {
  id: string
  name: string
  version: string
  build: string
  models: string[]
  bytes: number
}

export interface RestoreState {
  owner: string
  session_id: string
  target: string
  phase: string
  percent: number | null
  lines: string[]
  message: string
}

export function firmwareFrom(value: unknown): Firmware | null {
  if (value === null || typeof value !== 'object') return null
  const r = asRecord(value)
  return {
    id: String(r.id ?? ''),
    name: String(r.name ?? ''),
    version: String(r.version ?? ''),
    build: String(r.build ?? ''),
    models: Array.isArray(r.models) ? r.models.map(String) : [],
    bytes: typeof r.bytes === 'number' ? r.bytes : 0,
  }
}

export function restoreStateFrom(value: unknown): RestoreState | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null
  const r = asRecord(value)
  const target = typeof r.target === 'string' ? r.target : String(asRecord(r.target).serial ?? '')
  return {
    owner: String(r.owner ?? ''),
    session_id: String(r.session_id ?? ''),
    target,
    phase: String(r.phase ?? ''),
    percent: typeof r.percent === 'number' && Number.isFinite(r.percent) ? r.percent : null,
    lines: Array.isArray(r.lines) ? r.lines.map(String) : [],
    message: typeof r.message === 'string' ? r.message : '',
  }
}

// A running restore of another session is not displaced by stray events.
export function acceptsRestoreEvent(payload: unknown, owner: string, held: RestoreState | null): boolean {
  const e = asRecord(payload)
  if (e.owner !== owner) return false
  return !(held && held.phase === 'running' && e.session_id !== held.session_id)
}

// Sizes are shown the way the tools print them: a point, two decimals.
export const gibText = (bytes: number) => `${(bytes / 1024 ** 3).toFixed(2)} GiB`

export function phaseHeading(phase: string): string {
  if (phase === 'running') return 'Processo em andamento'
  if (phase === 'completed') return 'Processo concluído'
  if (phase === 'cancelled') return 'Processo interrompido'
  return 'Falha na restauração'
}
