// What an analysis is made from: the scope text and the rest of its input.
// A capture changes the key on every batch, so the key is compared by the
// span of lines it covers before its text is.
import type { ScopeSpan } from './scope-view'

export interface AnalysisKey {
  span: Readonly<ScopeSpan>
  text: string
  rest: string
}

// The same lines array only grows, so the same span holds the same text.
const sameSpan = (a: Readonly<ScopeSpan>, b: Readonly<ScopeSpan>) => a.lines === b.lines && a.from === b.from && a.to === b.to

export function sameKey(a: AnalysisKey | null, b: AnalysisKey): boolean {
  return a !== null && a.rest === b.rest && (sameSpan(a.span, b.span) || a.text === b.text)
}

// Whether `now` only adds lines to the end of `before`'s scope text.
export function appendedOnly(before: AnalysisKey, now: AnalysisKey): boolean {
  if (now.rest !== before.rest) return false
  const grown = now.span.lines === before.span.lines && now.span.from === before.span.from && now.span.to >= before.span.to
  return grown || now.text.startsWith(before.text)
}
