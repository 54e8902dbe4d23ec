// The analysis scope of a log that may be growing, kept as running totals:
// a capture appends lines, and the scope either grows with them or slides
// along the tail, so each batch costs what it adds, not what the log holds.
import {
  analysableEnd,
  type Attempt,
  defaultScope,
  maxScopeBytes,
  maxScopeLineChars,
  maxScopeLines,
  type Scope,
  utf8Length,
} from './reading'

// Lines [from, to) of one lines array, joined by line feeds.
export interface ScopeSpan {
  lines: readonly string[] | null
  from: number
  to: number
}

// What the views read of a scope: its span, text and totals.
export interface ScopeTotals {
  readonly span: Readonly<ScopeSpan>
  readonly text: string
  readonly count: number
  readonly bytes: number
  readonly hasOverlongLine: boolean
}

export class ScopeView {
  private span: ScopeSpan = { lines: null, from: 0, to: 0 }
  private sizes = 0 // sum of each line's UTF-8 size plus one
  private overlong = 0
  text = ''

  get count(): number {
    return this.span.to - this.span.from
  }
  // The UTF-8 size of the text.
  get bytes(): number {
    return this.count > 0 ? this.sizes - 1 : 0
  }
  get hasOverlongLine(): boolean {
    return this.overlong > 0
  }
  get current(): Readonly<ScopeSpan> {
    return this.span
  }
  totals(): ScopeTotals {
    return { span: this.span, text: this.text, count: this.count, bytes: this.bytes, hasOverlongLine: this.hasOverlongLine }
  }

  // Brings the view to `scope` over `lines`; answers whether it changed.
  update(lines: readonly string[], scope: Scope): boolean {
    const { from, to } = scopeIndexes(lines, scope)
    const was = this.span
    if (was.lines === lines && was.from === from && was.to === to) return false
    if (was.lines === lines && from >= was.from && from <= was.to && to >= was.to && was.to <= lines.length) {
      this.dropFront(from)
      this.append(to)
    } else {
      this.span = { lines, from, to: from }
      this.sizes = 0
      this.overlong = 0
      this.text = ''
      this.append(to)
    }
    return true
  }

  private dropFront(from: number) {
    const { lines, from: was, to } = this.span
    if (!lines || from === was) return
    let chars = 0
    for (let i = was; i < from; i++) {
      const l = lines[i]
      chars += l.length + 1
      this.sizes -= utf8Length(l) + 1
      if (l.length > maxScopeLineChars) this.overlong--
    }
    this.text = from === to ? '' : this.text.slice(chars)
    this.span = { lines, from, to }
  }

  private append(to: number) {
    const { lines, from, to: was } = this.span
    if (!lines || to <= was) return
    for (let i = was; i < to; i++) {
      const l = lines[i]
      this.sizes += utf8Length(l) + 1
      if (l.length > maxScopeLineChars) this.overlong++
    }
    const added = lines.slice(was, to).join('\n')
    this.text = was > from ? this.text + '\n' + added : added
    this.span = { lines, from, to }
  }
}

// The indexes of a scope's lines, cut at the end of the analysable log.
export function scopeIndexes(lines: readonly string[], scope: Scope): { from: number; to: number } {
  if (scope.first < 1 || scope.last < scope.first) return { from: 0, to: 0 }
  const from = Math.min(scope.first - 1, lines.length)
  const to = Math.min(scope.last, analysableEnd(lines), lines.length)
  return to > from ? { from, to } : { from, to: from }
}

export function spanLines(span: Readonly<ScopeSpan>): string[] {
  return span.lines ? span.lines.slice(span.from, span.to) : []
}

// Whether the scope may be sent for analysis, from the view's totals.
export function scopeViewValid(lines: readonly string[], scope: Scope, view: ScopeTotals): boolean {
  if (!Number.isInteger(scope.first) || !Number.isInteger(scope.last)) return false
  if (scope.first < 1 || scope.last < scope.first || scope.last > lines.length) return false
  if (scope.last - scope.first + 1 > maxScopeLines) return false
  return view.count > 0 && !view.hasOverlongLine && view.bytes <= maxScopeBytes
}

// The default scope of a growing capture: the longest tail of the range that
// fits the limits, carried forward as lines arrive. It answers what
// `defaultScope` answers, and falls back to it whenever the range is not the
// same one grown at its end.
export class TailScope {
  private lines: readonly string[] | null = null
  private start = 0 // the range's first line index
  private end = 0 // the range's end when last taken
  private first = 0 // the tail's first line index
  private sizes = 0
  private single = false // the tail is one line too long to widen

  take(lines: readonly string[], attempts: readonly Attempt[], selected: number): Scope | null {
    const attempt = selected >= 0 ? attempts[selected] : undefined
    const start = attempt ? attempt.start : 0
    const end = Math.min(attempt ? attempt.end : lines.length, analysableEnd(lines))
    const grown = this.lines === lines && this.start === start && end >= this.end && this.end > start
    if (!grown) {
      const s = defaultScope(lines, attempts, selected)
      this.reset(lines, start, end, s)
      return s
    }
    for (let i = this.end; i < end; i++) this.push(lines, i)
    this.end = end
    return { first: this.first + 1, last: end }
  }

  private reset(lines: readonly string[], start: number, end: number, s: Scope | null) {
    this.lines = lines
    this.start = start
    this.end = s ? end : start
    this.first = s ? s.first - 1 : start
    this.single = s !== null && lines[end - 1].length > maxScopeLineChars
    this.sizes = 0
    if (s && !this.single) for (let i = this.first; i < end; i++) this.sizes += utf8Length(lines[i]) + 1
  }

  private push(lines: readonly string[], i: number) {
    const l = lines[i]
    if (l.length > maxScopeLineChars) {
      this.first = i
      this.single = true
      this.sizes = 0
      return
    }
    if (this.single) {
      this.first = i
      this.single = false
      this.sizes = 0
    }
    this.sizes += utf8Length(l) + 1
    // The joined size is the sum less the last line feed.
    while (i + 1 - this.first > maxScopeLines || this.sizes - 1 > maxScopeBytes) {
      this.sizes -= utf8Length(lines[this.first]) + 1
      this.first++
    }
  }
}
