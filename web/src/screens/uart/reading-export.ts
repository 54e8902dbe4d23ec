// The whole reading as its JSON export: the bench findings of the scope are
// counted in lines of the whole log.
import { asRecord } from '../../shared/json'
import { bootCycles, identify, type Measurements, similarCases } from './bench'
import { exportDocument, type ExportParts } from './context'

// What the export is made from: the document's parts, less those found here.
export type ReadingState = Omit<ExportParts, 'bootCycles' | 'identification' | 'similarCases' | 'measurements' | 'analysis'> & {
  scoped: readonly string[]
  // Lines before the scope's first.
  scopeOffset: number
  measurements: Measurements
  analysis: Record<string, unknown> | null
}

export function readingDocument(s: ReadingState): string {
  const platform = String(asRecord(s.analysis?.platform).id ?? '')
  const { scoped, scopeOffset: shift, ...parts } = s
  return exportDocument({
    ...parts,
    bootCycles: bootCycles(s.lines),
    identification: identify(scoped).map((i) => ({ ...i, line: i.line + shift })),
    similarCases: similarCases(scoped, s.model, platform, s.measurements).map((c) => ({
      ...c,
      evidence: c.evidence.map((e) => ({ ...e, line: e.line + shift })),
    })),
  })
}
