// A running capture's lines as they arrive: one array that only grows, the
// arrival time of each line and its boot attempts, split as lines come rather
// than over the whole capture again.
import { bootMarksOf } from './bench'
import { type Attempt, attemptsOf } from './reading'

// Lines wait this long before the views learn of them, so a fast board costs
// one render per interval rather than one per event.
export const publishDelayMs = 50

export class LiveCapture {
  readonly lines: string[] = []
  readonly times: number[] = []
  private split = 0

  add(got: readonly string[], at: number): void {
    for (const l of got) {
      this.lines.push(l)
      this.times.push(at)
    }
  }

  // Reads the lines added since the last call for their attempts and boot
  // marks, so that neither is read over the whole capture when it ends;
  // answers whether there were any.
  publish(): boolean {
    if (this.split === this.lines.length) return false
    this.split = this.lines.length
    attemptsOf(this.lines)
    bootMarksOf(this.lines)
    return true
  }

  attempts(): Attempt[] {
    return attemptsOf(this.lines)
  }
}

// The lines of a serial event, when it belongs to the running session of
// this screen's owner; null otherwise.
export function eventLines(e: Record<string, unknown>, owner: string, session: string): string[] | null {
  if (e.owner !== owner || e.session_id !== session || session === '') return null
  return Array.isArray(e.lines) ? e.lines.filter((l): l is string => typeof l === 'string') : []
}
