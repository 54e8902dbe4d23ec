// A boot log as the reader holds it: the text made uniform, its boot
// attempts, the part of it that may be analysed and the scope sent for
// analysis.

export const maxLogBytes = 16_777_216
export const maxLogLines = 200_000
export const maxScopeLines = 10_000
export const maxScopeBytes = 262_144
export const maxScopeLineChars = 4_096

export const baudRates = [9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1500000, 2000000, 3000000] as const
export const defaultBaud = 115200

export const logTooLarge = 'O limite é 16 MB por log.'
export const logEmpty = 'O log está vazio.'
export const logBinary = 'Arquivo binário ou codificação não suportada. Use texto UTF-8.'
export const logTooManyLines = 'O limite é 200.000 linhas por log.'

export interface Attempt {
  start: number
  end: number
  recognized: boolean
}

export interface Reading {
  name: string
  text: string
  original: string
  lines: string[]
  attempts: Attempt[]
}

// The UTF-8 size of a JavaScript string, without building the bytes.
export function utf8Length(text: string): number {
  // Most logs are ASCII, which one native scan tells.
  if (!/[^\x00-\x7f]/.test(text)) return text.length
  let n = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) n += 1
    else if (c < 0x800) n += 2
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1)
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4
        i++
      } else n += 3
    } else n += 3
  }
  return n
}

const startMarker = /^(?:--- )?IN[ÍI]CIO DO LOG ORIGINAL(?: ---| \(DADOS\):)?$/
const endMarker = /^(?:--- )?FIM DO LOG ORIGINAL(?: ---|\.)?$/

// Keeps only what lies between an original-log start marker and a later end
// marker, when a pasted text carries both.
function innerOriginal(lines: string[]): string[] {
  for (let i = 0; i < lines.length; i++) {
    if (!startMarker.test(lines[i].trim())) continue
    for (let j = i + 1; j < lines.length; j++) {
      if (endMarker.test(lines[j].trim())) return lines.slice(i + 1, j)
    }
    return lines
  }
  return lines
}

export function normalizeReading(name: string, received: string): Reading {
  // A UTF-16 unit is at most three bytes in UTF-8: a text short enough is not
  // measured.
  if (received.length > maxLogBytes || (received.length * 3 > maxLogBytes && utf8Length(received) > maxLogBytes)) throw new Error(logTooLarge)
  let text = received.startsWith('\uFEFF') ? received.slice(1) : received
  text = text.replace(/\r\n?/g, '\n')
  // Both markers name the original log; a text without those words has none.
  if (/LOG ORIGINAL/.test(text)) {
    const lines = text.split('\n')
    const inner = innerOriginal(lines)
    if (inner !== lines) text = inner.join('\n')
  }
  if (text.endsWith('\n')) text = text.slice(0, -1)
  if (text.trim() === '') throw new Error(logEmpty)
  if (text.includes('\0')) throw new Error(logBinary)
  const lines = text.split('\n')
  if (lines.length > maxLogLines) throw new Error(logTooManyLines)
  return { name, text, original: received, lines, attempts: splitAttempts(lines) }
}

// A closed capture's reading. Its text is its lines joined; where reading
// that text again would give the same lines (no byte-order mark, carriage
// return, NUL or marked original, no empty last line, within the limits) the
// capture's own lines and attempts are kept, so a long capture is not split
// and searched a second time, and the views that follow those lines go on
// from where they were.
export function readingOfCapture(name: string, lines: string[], attempts: Attempt[]): Reading {
  const text = lines.join('\n')
  const same =
    lines.length > 0 &&
    lines.length <= maxLogLines &&
    lines[lines.length - 1] !== '' &&
    !lines[0].startsWith('\uFEFF') &&
    text.length <= maxLogBytes &&
    (text.length * 3 <= maxLogBytes || utf8Length(text) <= maxLogBytes) &&
    !text.includes('\r') &&
    !text.includes('\0') &&
    !text.includes('LOG ORIGINAL') &&
    /\S/.test(text)
  return same ? { name, text, original: text, lines, attempts } : normalizeReading(name, text)
}

const formatStart = /^[ \t]*(?:S -[ \t]*)?Format:[ \t]*Log Type/
export const preloaderTag = /^[ \t▒\uFFFD]*(?:<{1,2}\d+>{1,2})?[ \t]*PL_VER_TAG:\S/i
const otherStarts = [/SBL1,\s*Start/i, /^\s*(?:\[[^\]]*\]\s*)?BL1\s*[:,-]\s*(?:Start|Boot)/i, /Welcome to preloader/i]
const recognizedFirst = [formatStart, preloaderTag, /SBL1,\s*Start/i, /\bBL[12]\b/i, /Welcome to/i]

function startIndexes(lines: readonly string[], test: (line: string) => boolean): number[] {
  const found: number[] = []
  for (let i = 0; i < lines.length; i++) if (test(lines[i])) found.push(i)
  return found
}

export function splitAttempts(lines: readonly string[]): Attempt[] {
  if (lines.length === 0) return []
  let starts = startIndexes(lines, (l) => formatStart.test(l))
  if (starts.length === 0) starts = startIndexes(lines, (l) => preloaderTag.test(l))
  if (starts.length === 0) starts = startIndexes(lines, (l) => otherStarts.some((r) => r.test(l)))
  if (starts.length === 0) return [{ start: 0, end: lines.length, recognized: false }]
  if (starts[0] !== 0) starts.unshift(0)
  return starts.map((start, i) => ({
    start,
    end: i + 1 < starts.length ? starts[i + 1] : lines.length,
    recognized: recognizedFirst.some((r) => r.test(lines[start])),
  }))
}

const screenCommandField = /^\s*enviar comando \(enter\)\s*$/i

// Where the analysable log ends: a pasted copy of this screen's console ends
// in its command field followed by numbered rows, which are not board output.
export function analysableEnd(lines: readonly string[]): number {
  // A capture only grows, and a loaded reading never changes: the search for
  // the command field resumes where it stopped for the same array.
  let m = endMemo.get(lines)
  if (!m) endMemo.set(lines, (m = { scanned: 0, at: -1 }))
  if (m.scanned > lines.length) m.scanned = m.at = 0
  for (; m.at < 0 && m.scanned < lines.length; m.scanned++) if (screenCommandField.test(lines[m.scanned])) m.at = m.scanned
  if (m.at < 0) return lines.length
  for (let i = m.at + 1; i < lines.length; i++) {
    if (lines[i].trim() === '') continue
    return /^\s*Linha\s*\d+\s*:\s*\S/.test(lines[i]) ? m.at : lines.length
  }
  return lines.length
}

const endMemo = new WeakMap<readonly string[], { scanned: number; at: number }>()

export interface Scope {
  first: number
  last: number
}

export const defaultFullScope: Scope = { first: 1, last: maxScopeLines }

// The most of the selected range's tail that fits the analysis limits.
export function defaultScope(lines: readonly string[], attempts: readonly Attempt[], selected: number): Scope | null {
  const end = analysableEnd(lines)
  const attempt = selected >= 0 ? attempts[selected] : undefined
  const from = attempt ? attempt.start : 0
  const to = Math.min(attempt ? attempt.end : lines.length, end)
  if (to <= from) return null
  const last = to - 1
  if (lines[last].length > maxScopeLineChars) return { first: last + 1, last: last + 1 }
  let bytes = -1
  let first = last
  for (let i = last; i >= from && last - i < maxScopeLines; i--) {
    if (lines[i].length > maxScopeLineChars) break
    const size = bytes + utf8Length(lines[i]) + 1
    if (size > maxScopeBytes) break
    bytes = size
    first = i
  }
  return { first: first + 1, last: last + 1 }
}

// The scope's lines, cut at the end of the analysable log.
export function scopeLines(lines: readonly string[], scope: Scope): string[] {
  if (scope.first < 1 || scope.last < scope.first) return []
  return lines.slice(scope.first - 1, Math.min(scope.last, analysableEnd(lines)))
}

export function scopeBytes(scoped: readonly string[]): number {
  let n = scoped.length > 0 ? scoped.length - 1 : 0
  for (const l of scoped) n += utf8Length(l)
  return n
}

export function scopeValid(lines: readonly string[], scope: Scope): boolean {
  if (!Number.isInteger(scope.first) || !Number.isInteger(scope.last)) return false
  if (scope.first < 1 || scope.last < scope.first || scope.last > lines.length) return false
  if (scope.last - scope.first + 1 > maxScopeLines) return false
  const scoped = scopeLines(lines, scope)
  if (scoped.length === 0) return false
  if (scoped.some((l) => l.length > maxScopeLineChars)) return false
  return scopeBytes(scoped) <= maxScopeBytes
}

// A reading with several MediaTek preloader starts opens whole; any other on
// its last attempt.
export function initialAttempt(lines: readonly string[], attempts: readonly Attempt[]): number {
  const tagged = attempts.filter((a) => preloaderTag.test(lines[a.start] ?? '')).length
  if (tagged > 1) return -1
  return attempts.length > 1 ? attempts.length - 1 : 0
}

// Minutes, seconds and milliseconds since the capture began: "01:02.003".
export function arrivalLabel(ms: number): string {
  const total = Math.max(0, Math.floor(ms))
  const m = Math.floor(total / 60_000)
  const s = Math.floor((total % 60_000) / 1000)
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${String(total % 1000).padStart(3, '0')}`
}

// The rows a virtual console draws: a band around the viewport.
export const rowHeight = 22
export function visibleWindow(scrollTop: number, viewport: number, count: number): { from: number; to: number } {
  const from = Math.max(0, Math.floor(scrollTop / rowHeight) - 12)
  const to = Math.min(count, from + Math.ceil(viewport / rowHeight) + 24)
  return { from, to }
}

// The attempts of a growing capture, kept as lines arrive rather than by
// splitting the whole capture again on every event.
export class AttemptTracker {
  private format: number[] = []
  private tagged: number[] = []
  private other: number[] = []
  private recognized = new Map<number, boolean>()
  count = 0

  append(lines: readonly string[]): void {
    for (const l of lines) {
      const i = this.count++
      let start = i === 0
      if (formatStart.test(l)) start = !!this.format.push(i)
      if (preloaderTag.test(l)) start = !!this.tagged.push(i)
      if (otherStarts.some((r) => r.test(l))) start = !!this.other.push(i)
      if (start) this.recognized.set(i, recognizedFirst.some((r) => r.test(l)))
    }
  }

  attempts(): Attempt[] {
    if (this.count === 0) return []
    const found = this.format.length ? this.format : this.tagged.length ? this.tagged : this.other
    if (found.length === 0) return [{ start: 0, end: this.count, recognized: false }]
    const starts = found[0] === 0 ? found : [0, ...found]
    return starts.map((start, k) => ({
      start,
      end: k + 1 < starts.length ? starts[k + 1] : this.count,
      recognized: this.recognized.get(start) ?? false,
    }))
  }
}

// The attempts of a lines array that only grows, split as it grows: the lines
// a capture split as they came are not split again once it ends.
const trackers = new WeakMap<readonly string[], AttemptTracker>()
export function attemptsOf(lines: readonly string[]): Attempt[] {
  let t = trackers.get(lines)
  if (!t || t.count > lines.length) trackers.set(lines, (t = new AttemptTracker()))
  if (t.count < lines.length) t.append(lines.slice(t.count))
  return t.attempts()
}
