// Screening and reading of the backend's JSON replies.

const maxValues = 1_000_000
const maxDepth = 32
const forbiddenKeys = new Set(['__proto__', 'constructor', 'prototype'])

// True for a value made only of JSON's own kinds, at most 32 levels below the
// root, with at most 1,000,000 values and no key that could reach a prototype.
export function isPlainJson(root: unknown): boolean {
  let count = 0
  const stack: Array<[unknown, number]> = [[root, 0]]
  while (stack.length > 0) {
    const [value, depth] = stack.pop()!
    if (++count > maxValues || depth > maxDepth) return false
    if (value === null || typeof value === 'boolean' || typeof value === 'string') continue
    if (typeof value === 'number') {
      if (!Number.isFinite(value)) return false
      continue
    }
    if (Array.isArray(value)) {
      for (let i = value.length - 1; i >= 0; i--) stack.push([value[i], depth + 1])
      continue
    }
    if (typeof value !== 'object') return false
    const keys = Object.keys(value)
    for (let i = keys.length - 1; i >= 0; i--) {
      if (forbiddenKeys.has(keys[i])) return false
      stack.push([(value as Record<string, unknown>)[keys[i]], depth + 1])
    }
  }
  return true
}

export function asRecord(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {}
}

export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : []
}

// A text, or a number written as text.
export function asText(value: unknown, fallback = 'Não informado'): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number') return String(value)
  return fallback
}

// A text only: a number here is not what was asked for.
export function asString(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback
}

export function asNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

// An object whose own keys are exactly these.
export function hasExactKeys(value: unknown, keys: readonly string[]): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false
  const own = Object.keys(value)
  return own.length === keys.length && keys.every((k) => Object.prototype.hasOwnProperty.call(value, k))
}
