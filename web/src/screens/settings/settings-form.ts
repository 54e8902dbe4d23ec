import { asRecord } from '../../shared/json'
import { type Settings, settingsFromReply } from '../../shared/settings'

// When the settings change elsewhere, a field the user has not touched
// follows them and a field the user has edited keeps the edit.
export function mergeSettings(local: Settings, previous: Settings, next: Settings): Settings {
  const out = { ...next }
  for (const k of Object.keys(next) as Array<keyof Settings>) {
    if (local[k] !== previous[k]) (out as Record<string, unknown>)[k] = local[k]
  }
  return out
}

export const themes = [
  { value: 'dark', label: 'Escuro' },
  { value: 'light', label: 'Claro Polar' },
  { value: 'gray', label: 'Cinza Suave' },
  { value: 'sand', label: 'Areia' },
  { value: 'sky', label: 'Azul Céu' },
] as const

export interface ToolRow {
  name: string
  group: string
  path: string | null
  source: string | null
}

export function toolRows(value: unknown): ToolRow[] {
  if (!Array.isArray(value)) return []
  return value.map((v) => {
    const r = asRecord(v)
    return {
      name: typeof r.name === 'string' ? r.name : '',
      group: typeof r.group === 'string' ? r.group : '',
      path: typeof r.path === 'string' ? r.path : null,
      source: typeof r.source === 'string' ? r.source : null,
    }
  })
}

// A reply of "Escolher pasta": the stored settings, or nothing when the
// dialog was closed.
export function chosenSettings(value: unknown): Settings | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? settingsFromReply(value) : null
}

export const sizeFailure = 'Não foi possível salvar os tamanhos neste computador. Nada foi alterado.'
