// The workbench settings as the backend stores them; the page never adds keys,
// because the backend refuses unknown ones.
export interface Settings {
  theme: string
  compact: boolean
  large_text: boolean
  auto_open: boolean
  notify_complete: boolean
  workshop: string
  contact: string
  technician: string
  adb_dir: string
  iphone_dir: string
}

export function defaultSettings(): Settings {
  return {
    theme: 'dark',
    compact: false,
    large_text: false,
    auto_open: false,
    notify_complete: false,
    workshop: '',
    contact: '',
    technician: '',
    adb_dir: '',
    iphone_dir: '',
  }
}

const textKeys = ['theme', 'workshop', 'contact', 'technician', 'adb_dir', 'iphone_dir'] as const
const flagKeys = ['compact', 'large_text', 'auto_open', 'notify_complete'] as const

// Takes the settings reply field by field; anything missing keeps its default.
export function settingsFromReply(value: unknown): Settings {
  const out = defaultSettings()
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out
  const v = value as Record<string, unknown>
  for (const k of textKeys) if (typeof v[k] === 'string') out[k] = v[k] as string
  for (const k of flagKeys) if (typeof v[k] === 'boolean') out[k] = v[k] as boolean
  return out
}
