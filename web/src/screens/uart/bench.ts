// The bench review's reading of a log: what it identifies about the board,
// its boot cycles, the reference repair cases it resembles, and the repair
// record the technician stores.
import { analysableEnd, attemptsOf } from './reading'
import { rguKernelReset } from './rules'

export interface Measurements {
  initial: number | ''
  peak: number | ''
  behavior: '' | 'fixo' | 'oscilante'
  usb: '' | 'sim' | 'não'
  dropsToZero: boolean
  restarts: boolean
}

export function emptyMeasurements(): Measurements {
  return { initial: '', peak: '', behavior: '', usb: '', dropsToZero: false, restarts: false }
}

export function normalizeMeasurements(v: unknown): Measurements {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {}
  const amount = (x: unknown): number | '' => (typeof x === 'number' && Number.isFinite(x) && x >= 0 ? x : '')
  return {
    initial: amount(o.initial),
    peak: amount(o.peak),
    behavior: o.behavior === 'fixo' || o.behavior === 'oscilante' ? o.behavior : '',
    usb: o.usb === 'sim' || o.usb === 'não' ? o.usb : '',
    dropsToZero: o.dropsToZero === true,
    restarts: o.restarts === true,
  }
}

// ---- Identification ----

export interface Identification {
  label: string
  value: string
  line: number
}

const identifiers: Array<[string, RegExp, boolean]> = [
  ['Modelo registrado', /^\s*(?:Device model|Product model|Model name|Model)\s*[:=]\s*(.{1,120})$/, false],
  ['Versão do bootloader', /(?:QC_IMAGE_VERSION_STRING|Bootloader version|UEFI Ver)\s*[:=]\s*(.{1,120})$/, false],
  ['PMIC identificado', /\[PMIC\]\s*(MT\d{4})/, false],
  ['Interface de armazenamento', /Boot Interface:\s*(UFS|eMMC)/, false],
  ['Capacidade DDR reportada', /Rank 0 size = \d+ MB, Rank 1 size = \d+ MB/, true],
]

// Each pattern's first line in the scope; lines from 1 within the scope.
export function identify(scope: readonly string[]): Identification[] {
  const out: Identification[] = []
  for (const [label, re, whole] of identifiers) {
    for (let i = 0; i < scope.length; i++) {
      const m = re.exec(scope[i])
      if (!m) continue
      const value = (whole ? m[0] : m[1]).trim()
      if (value === '') continue
      out.push({ label, value, line: i + 1 })
      break
    }
  }
  return out
}

// ---- Boot cycles ----

export const milestones: ReadonlyArray<[string, RegExp]> = [
  ['Bootloader', /\b(?:PBL|SBL1|XBL|preloader|BL1|BL2)\b/i],
  ['DDR', /do_ddr_training|sbl1_ddr_init|DRAM|DDR Training/i],
  ['PIMEM', /Pimem init cmd/i],
  ['ATF/GZ', /BL31|bl31_prepare_kernel_entry|el3_exit/i],
  ['Kernel', /Linux version|Starting kernel|Booting Linux|Kernel panic/i],
  ['Android init', /(?:^|\s)init: init first stage|\bRun \/init as init process\b/i],
  ['Android', /zygote|boot_completed/i],
]

const errorLine = /\bError code\s*\d+|Kernel panic|AP Watchdog|abnormal boot|boot_err_fatal|\btime out\b|\btimed out\b|\btimeout\b|\bfailed\b/i
const resetLine = (l: string) => rguKernelReset.test(l) || /AP Watchdog|wdt_status:|\breset reason\b|\bPON REASON\b|\brst_stat\b/i.test(l)

// Any line that one of the tests above could match; most lines of a boot log
// match none, and one test tells so.
const anyMark = new RegExp([...milestones.map(([, re]) => re), errorLine, rguKernelReset, /AP Watchdog|wdt_status:|\breset reason\b|\bPON REASON\b|\brst_stat\b/i].map((re) => `(?:${re.source})`).join('|'), 'i')

export interface BootCycle {
  start: number
  end: number
  recognized: boolean
  stage: { label: string; line: number } | null
  errors: number[]
  reset: number | null
  comparison: string
}

// What the boot-cycle tests find in one line: its furthest milestone (-1 for
// none), an error, a reset.
export interface BootMark {
  at: number
  milestone: number
  error: boolean
  reset: boolean
}

// The marked lines of a lines array that only grows, each line read once: a
// capture's lines are read as they come, so the review of a long capture
// reads none of them again.
const markMemo = new WeakMap<readonly string[], { scanned: number; marks: BootMark[] }>()
export function bootMarksOf(lines: readonly string[]): readonly BootMark[] {
  let m = markMemo.get(lines)
  if (!m || m.scanned > lines.length) markMemo.set(lines, (m = { scanned: 0, marks: [] }))
  for (; m.scanned < lines.length; m.scanned++) {
    const l = lines[m.scanned]
    if (!anyMark.test(l)) continue
    let milestone = -1
    milestones.forEach(([, re], k) => {
      if (re.test(l)) milestone = k
    })
    const error = errorLine.test(l)
    const reset = resetLine(l)
    if (milestone >= 0 || error || reset) m.marks.push({ at: m.scanned, milestone, error, reset })
  }
  return m.marks
}

// Lines in the cycles count from 1 in the whole log.
export function bootCycles(all: readonly string[]): BootCycle[] {
  const end = analysableEnd(all)
  const marks = bootMarksOf(all)
  const cycles: BootCycle[] = []
  let previousLevel = -1
  let k = 0
  for (const a of attemptsOf(end === all.length ? all : all.slice(0, end))) {
    let stage: BootCycle['stage'] = null
    let level = -1
    const errors: number[] = []
    let reset: number | null = null
    for (; k < marks.length && marks[k].at < a.end; k++) {
      const { at, milestone, error } = marks[k]
      if (milestone >= 0) {
        stage = { label: milestones[milestone][0], line: at + 1 }
        level = Math.max(level, milestone)
      }
      if (error) errors.push(at + 1)
      if (marks[k].reset) reset = at + 1
    }
    let comparison = ''
    if (level >= 0 && previousLevel >= 0)
      comparison = level === previousLevel ? 'Mesmo marco mais avançado' : level > previousLevel ? 'Avançou além do ciclo anterior' : 'Avançou menos que o ciclo anterior'
    cycles.push({ start: a.start + 1, end: a.end, recognized: a.recognized, stage, errors, reset, comparison })
    previousLevel = level
  }
  return cycles
}

// ---- Reference cases ----

export interface ReferenceCase {
  id: string
  model: string
  platform: string
  peak: number
  behavior: 'fixo' | 'oscilante'
  result: string
  check: string
  markers: Array<[string, RegExp]>
}

export const referenceCases: readonly ReferenceCase[] = [
  {
    id: 'TV-CASE-0001',
    model: 'Motorola G52',
    platform: 'qualcomm',
    peak: 170,
    behavior: 'fixo',
    result: 'Defeito confirmado em bancada. Corrigir a conexão de alimentação sob a RAM restabeleceu o funcionamento.',
    check: 'Medir a alimentação da RAM e conferir a continuidade até os pads conforme o esquema da placa.',
    markers: [
      ['Retorno do treinamento DDR', /do_ddr_training,\s*Delta/i],
      ['Entrada no PIMEM', /Pimem init cmd,\s*entry/i],
      ['Error code 9', /Error code 9 at boot_error_handler\.c/i],
    ],
  },
  {
    id: 'TV-CASE-0002',
    model: 'Motorola E22',
    platform: 'mediatek',
    peak: 100,
    behavior: 'oscilante',
    result: 'Reparo validado após reballing da CPU original. Conexões BGA foram a causa provável, sem confirmação de uma esfera específica.',
    check: 'Conferir alimentação, sinais de reset, reconhecimento USB e etapas de firmware e armazenamento, antes de intervenção física.',
    markers: [
      ['Inicialização do PMIC MT6357', /\[PMIC\].*\bMT6357\b/i],
      ['Passagem por ATF/GZ', /bl31_prepare_kernel_entry:.*\bGZ\b|BL31: Preparing for EL3 exit|\bel3_exit\b/i],
      ['Registro de watchdog', /\bAP Watchdog\b|abnormal boot wdt_status:/i],
    ],
  },
]

export interface SimilarCase {
  id: string
  model: string
  platform: string
  peak: number
  behavior: string
  result: string
  check: string
  evidence: Array<{ label: string; line: number }>
  differences: string[]
}

export function modelNamesCase(model: string, caseModel: string): boolean {
  const m = model.trim().toLowerCase().replace(/^(?:motorola|moto)\b\s*/, '')
  return m === caseModel.slice(9).toLowerCase()
}

// Evidence lines from 1 within the scope.
export function similarCases(scope: readonly string[], model: string, platformId: string, m: Measurements): SimilarCase[] {
  const out: SimilarCase[] = []
  for (const c of referenceCases) {
    if (platformId !== '' && platformId !== 'unknown' && platformId !== c.platform) continue
    const evidence: SimilarCase['evidence'] = []
    for (const [label, re] of c.markers) {
      const at = scope.findIndex((l) => re.test(l))
      if (at < 0) break
      evidence.push({ label, line: at + 1 })
    }
    if (evidence.length !== c.markers.length) continue
    const differences: string[] = []
    if (!modelNamesCase(model, c.model)) differences.push(model.trim() ? `Modelo informado: ${model.trim()}` : 'Modelo da captura não informado')
    if (m.peak === '') differences.push('Pico de corrente não informado')
    else if (String(m.peak) !== String(c.peak)) differences.push(`Pico de corrente diferente (${c.peak} mA no caso)`)
    if (m.behavior !== '' && m.behavior !== c.behavior) differences.push('Comportamento de consumo diferente')
    const { markers: _markers, ...rest } = c
    out.push({ ...rest, evidence, differences })
  }
  return out
}

// ---- Repair records ----

export const outcomes: ReadonlyArray<[string, string]> = [
  ['open', 'Não resolvido'],
  ['validated', 'Reparo validado'],
  ['probable', 'Reparo validado com causa provável'],
  ['confirmed', 'Defeito confirmado e reparo validado'],
]
export const repairTitlePrefix = 'Reparo UART · '

export interface RepairForm {
  model: string
  platform: string
  symptoms: string
  outcome: string
  fault: string
  procedure: string
  evidence: string
  result: string
}

export function emptyRepairForm(): RepairForm {
  return { model: '', platform: '', symptoms: '', outcome: 'open', fault: '', procedure: '', evidence: '', result: '' }
}

export function repairFormFrom(data: unknown): RepairForm {
  const d = typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : {}
  const t = (v: unknown) => (typeof v === 'string' ? v : '')
  const outcome = t(d.outcome)
  return {
    model: t(d.model),
    platform: t(d.platform),
    symptoms: t(d.symptoms),
    outcome: outcomes.some(([o]) => o === outcome) ? outcome : 'open',
    fault: t(d.fault),
    procedure: t(d.procedure),
    evidence: t(d.evidence),
    result: t(d.result),
  }
}

// The refusal for a form that cannot be stored, or null.
export function repairRefusal(form: RepairForm, readerModel: string): string | null {
  const model = form.model.trim() || readerModel.trim()
  if (!model || !form.symptoms.trim() || !form.result.trim()) return 'Informe modelo, sintomas e resultado observado.'
  if (form.outcome !== 'open' && !form.procedure.trim()) return 'Informe o procedimento que restabeleceu o funcionamento.'
  if ((form.outcome === 'confirmed' || form.outcome === 'probable') && !form.fault.trim()) return 'Descreva a causa observada ou provável.'
  if (form.outcome === 'confirmed' && !form.evidence.trim()) return 'Informe a evidência física ou elétrica que confirma o defeito.'
  return null
}

// The distinct finding titles, in their first order: every finding counts here.
export function signalsOf(analysis: unknown): string[] {
  const findings = (analysis as { findings?: unknown } | null)?.findings
  const out: string[] = []
  for (const f of Array.isArray(findings) ? findings : []) {
    const t = typeof f === 'object' && f !== null ? (f as { title?: unknown }).title : undefined
    if (typeof t === 'string' && t !== '' && !out.includes(t)) out.push(t)
  }
  return out
}

// At most n UTF-16 units, as the fields count them, but never half of a
// character outside the basic plane: a lone surrogate is no text the record
// store would take.
export function cutText(s: string, n: number): string {
  const t = s.trim()
  if (t.length <= n) return t
  const last = t.charCodeAt(n - 1)
  return t.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n)
}

export function repairData(form: RepairForm, readerModel: string, analysisPlatform: string, measurements: Measurements, signals: string[], log: string) {
  const cut = cutText
  const outcome = outcomes.find(([o]) => o === form.outcome) ?? outcomes[0]
  return {
    schema: 1,
    model: cut(form.model.trim() || readerModel.trim(), 120),
    platform: cut(form.platform.trim() || analysisPlatform || 'unknown', 80),
    symptoms: cut(form.symptoms, 2000),
    measurements: { ...measurements },
    outcome: outcome[0],
    status: outcome[1],
    fault: cut(form.fault, 2000),
    procedure: cut(form.procedure, 2000),
    evidence: cut(form.evidence, 2000),
    result: cut(form.result, 2000),
    signals,
    log,
  }
}

// Runs fn over the items with at most `limit` calls in flight, keeping order.
// The workbench admits only a few operations at once and refuses the rest.
export async function mapLimited<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length)
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const i = next++
      out[i] = await fn(items[i])
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker))
  return out
}

export const repairedOutcomes = ['confirmed', 'validated', 'probable']
