// How the analysis panel reads an amended result: its headline, first check,
// category words and tones, and the components' state.
import { asList as list, asNumber as num, asRecord as obj, asString as text } from '../../shared/json'
import { findingSuppressed } from './rules'

type Obj = Record<string, unknown>

export const components: ReadonlyArray<[string, string]> = [
  ['pmic', 'Alimentação / PMIC'],
  ['ifpmic', 'IFPMIC'],
  ['ram', 'RAM / DDR'],
  ['storage', 'Armazenamento'],
  ['secure-boot', 'CPU / Bootloader e firmware seguro'],
  ['battery', 'Bateria'],
  ['display', 'Display'],
  ['thermal', 'Temperatura'],
  ['kernel', 'Kernel'],
  ['android', 'Android'],
]

const words: Record<string, string> = {
  ok: 'Resposta registrada',
  response: 'Resposta registrada',
  completed: 'Concluído',
  partial: 'Parcial',
  warning: 'Atenção',
  attention: 'Atenção',
  communication: 'Comunicação / espera',
  error: 'Falha registrada',
  failure: 'Falha registrada',
  critical: 'Falha crítica',
  unknown: 'Não confirmado',
  info: 'Informação',
}

export function categoryWord(c: unknown): string {
  const t = text(c)
  if (t === '') return 'Não confirmado'
  return Object.prototype.hasOwnProperty.call(words, t) ? words[t] : t
}

export type Tone = 'error' | 'warning' | 'success' | 'neutral'
export function toneOf(c: unknown): Tone {
  const t = text(c)
  if (['error', 'failure', 'critical'].includes(t)) return 'error'
  if (['warning', 'attention', 'communication', 'partial'].includes(t)) return 'warning'
  if (['ok', 'response', 'completed'].includes(t)) return 'success'
  return 'neutral'
}

const ramStops = ['pimem', 'pimem-error-9', 'ddr-training', 'ddr-init']

export function headline(r: Obj): string {
  const a = obj(r.benchAssessment)
  if (text(a.headline)) return text(a.headline)
  if (ramStops.includes(text(obj(obj(r.interpretation).stop).id))) return 'Possível falha na RAM (SDRAM/DDR) ou na sua alimentação.'
  return text(obj(r.diagnostic).title) || text(obj(r.verdict).text) || 'Sem conclusão para este trecho.'
}

export function firstCheck(r: Obj): string {
  const a = obj(r.benchAssessment)
  if (text(a.firstCheck)) return text(a.firstCheck)
  const interp = obj(r.interpretation)
  if (ramStops.includes(text(obj(interp.stop).id))) return 'Meça as tensões da RAM durante o boot e confira a continuidade até os pads sob a memória.'
  const check = text(obj(list(interp.checks)[0]).title)
  if (check) return check
  return text(list(r.nextChecks)[0])
}

export function evidenceLine(r: Obj): number | null {
  return num(obj(r.benchAssessment).line) ?? num(obj(obj(r.interpretation).stop).line)
}

export function severityOf(r: Obj): string {
  return text(obj(r.diagnostic).severity) || text(obj(r.verdict).severity)
}

// A component's category and its first evidence that is not a false alarm.
export function componentState(r: Obj, id: string): { category: string; line: number | null } {
  const d = obj(obj(obj(r.diagnostic).components)[id])
  const evidence = list(d.evidence)
  const shown = evidence.filter((e) => !findingSuppressed(e))
  if (evidence.length > 0 && shown.length === 0) return { category: 'unknown', line: null }
  const category = text(d.category) || text(obj(r.components)[id])
  return { category, line: num(obj(shown[0]).line) }
}

// Console marks: severity by shown line (from 1 in the whole log). Only the
// benign MediaTek lines are left unmarked.
export function lineMarks(r: Obj | null, offset: number, benign: (f: unknown) => boolean): Map<number, string> {
  const marks = new Map<number, string>()
  if (!r) return marks
  for (const f of list(r.findings)) {
    const sev = text(obj(f).severity)
    const line = num(obj(f).line)
    if (line === null || sev === 'ok' || benign(f)) continue
    marks.set(line + 1 + offset, sev)
  }
  return marks
}
