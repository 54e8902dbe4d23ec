// The console's rows: a range of lines, or the lines of that range that
// contain the search text. A search over a growing capture only reads the
// lines that arrived since the last look.

export type ConsoleRows = { from: number; to: number } | { indexes: readonly number[]; count: number }

export function rowTotal(rows: ConsoleRows): number {
  return 'indexes' in rows ? rows.count : rows.to - rows.from
}

export function rowLine(rows: ConsoleRows, k: number): number {
  return 'indexes' in rows ? rows.indexes[k] : rows.from + k
}

// Lower-casing by Portuguese rules is the same as the plain one (only
// Turkish, Azeri and Lithuanian have rules of their own), which is many times
// faster on a long log.
export const searchCase = (text: string) => text.toLowerCase()

const nonAscii = /[^\x00-\x7f]/

// Whether a line holds the lower-cased query `q`, as searchCase(line)
// .includes(q) answers. An ASCII query is looked for case-blind with no
// lower-cased copy of each line (a search of a long log made a copy of every
// line to throw away): without the `u` flag such an expression matches ASCII
// letters only to ASCII letters, so what it finds is found in the lower-cased
// line too, and a line it misses is lower-cased only when it holds other
// characters, whose lower case may be ASCII (the Kelvin sign's is "k").
export function lineMatcher(q: string): (line: string) => boolean {
  if (nonAscii.test(q)) return (line) => searchCase(line).includes(q)
  const found = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'i')
  return (line) => found.test(line) || (nonAscii.test(line) && searchCase(line).includes(q))
}

export class LineFilter {
  private lines: readonly string[] | null = null
  private query = ''
  private from = 0
  private to = 0
  private found: number[] = []

  rows(lines: readonly string[], range: { from: number; to: number }, search: string): ConsoleRows {
    const q = searchCase(search)
    if (q === '') return range
    const resumes = this.lines === lines && this.query === q && this.from === range.from && range.to >= this.to && this.to <= lines.length
    if (!resumes) {
      this.lines = lines
      this.query = q
      this.from = range.from
      this.to = range.from
      this.found = []
    }
    const holds = lineMatcher(q)
    for (let i = this.to; i < range.to; i++) if (holds(lines[i])) this.found.push(i)
    this.to = range.to
    return { indexes: this.found, count: this.found.length }
  }
}
