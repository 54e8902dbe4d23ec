export type Tone = 'blue' | 'rose' | 'violet' | 'teal' | 'amber' | 'green'

const byTone: Record<Tone, string[]> = {
  blue: ['menu', 'bluetooth', 'storage', 'display', 'file', 'search', 'list', 'arrow', 'minus', 'expand', 'phone', 'wifi', 'report', 'home', 'help', 'chevron'],
  rose: ['microphone', 'touch', 'clear', 'thermo', 'infrared', 'stop', 'logout', 'close'],
  violet: ['speaker', 'cpu', 'ram', 'shared', 'paste', 'clock', 'camera', 'face', 'grid', 'compare', 'iphone', 'settings', 'user', 'palette'],
  teal: ['fingerprint', 'compass', 'wave', 'upload', 'usb', 'refresh', 'code', 'id', 'signal', 'log', 'sensor', 'keyboard', 'export'],
  amber: ['sun', 'power', 'folder', 'bolt', 'warning', 'tools', 'key', 'repair', 'uart', 'hardware'],
  green: ['battery', 'plug', 'save', 'play', 'check', 'shield', 'android', 'plus'],
}

export const iconTones: ReadonlyMap<string, Tone> = new Map(
  (Object.entries(byTone) as Array<[Tone, string[]]>).flatMap(([tone, names]) => names.map((n) => [n, tone] as const)),
)

export const iconNames: readonly string[] = [...iconTones.keys()]

// An unknown name is drawn as "report", in the tone of "report".
export function resolveIcon(name: string): { name: string; tone: Tone } {
  const tone = iconTones.get(name)
  return tone ? { name, tone } : { name: 'report', tone: iconTones.get('report')! }
}
