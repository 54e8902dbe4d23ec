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
    for (let i = this.to; i < range.to; i++) if (searchCase(lines[i]).includes(q)) this.found.push(i)
    this.to = range.to
    return { indexes: this.found, count: this.found.length }
  }
}
