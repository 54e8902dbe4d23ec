// Personal text and icon sizes, kept per user on this computer.
import type { PersonalSizes } from '../screens/perfil'

export const personalKey = 'zuriz-vade:personal'
const step = 10
const ranges = { text: [80, 160], icons: [80, 200] } as const

function normalise(value: unknown, [min, max]: readonly [number, number]): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 100
  return Math.min(max, Math.max(min, Math.round(value / step) * step))
}

export function normaliseSizes(value: unknown): PersonalSizes {
  const v = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {}
  return { text: normalise(v.text, ranges.text), icons: normalise(v.icons, ranges.icons) }
}

function readAll(storage: Storage | null): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(personalKey) ?? '')
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

export function readSizes(storage: Storage | null, userId: string): PersonalSizes {
  const all = readAll(storage)
  return normaliseSizes(Object.prototype.hasOwnProperty.call(all, userId) ? all[userId] : undefined)
}

// Merges one user's sizes into the stored object; false when storage refuses.
export function writeSizes(storage: Storage | null, userId: string, sizes: Partial<PersonalSizes>): boolean {
  if (!storage) return false
  const all = readAll(storage)
  const current = normaliseSizes(Object.prototype.hasOwnProperty.call(all, userId) ? all[userId] : undefined)
  const next = normaliseSizes({ ...current, ...sizes })
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(all)) out[k] = v
  out[userId] = next
  try {
    storage.setItem(personalKey, JSON.stringify(out))
    return true
  } catch {
    return false
  }
}
