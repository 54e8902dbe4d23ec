// The page's own boot-log rules: amendments made to the analysis service's
// reply for board situations recognised locally, and the filters for the
// service's findings treated as false alarms.
import { asList as list, asNumber as num, asRecord as obj, asString as text } from '../../shared/json'
import { preloaderTag } from './reading'

type Obj = Record<string, unknown>

export function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

// ---- Finding filters ----

const ramTrainingTitle = 'Falha no treinamento da memória RAM'
const watchdogTitle = 'Reinício por watchdog'
const ramSizeTitle = 'Capacidade da memória informada'

// A RAM-training failure that only quotes an I2C address, with no memory
// controller named, is a sensor probe, not the RAM.
export function ramTrainingFalseAlarm(title: string, body: string): boolean {
  if (title !== ramTrainingTitle) return false
  if (!/\bI2C\b.*?\baddr\w*\s*[:=]/i.test(body)) return false
  return !/(?<![A-Za-z0-9])(?:DDR|DRAM|DMC)(?![A-Za-z])/i.test(body)
}

// MediaTek lines that set the watchdog up or state the RAM size.
export function benignMediatek(title: string, body: string): boolean {
  if (title === watchdogTitle) return /\bmtk_wdt_(?:reset_deglitch_enable|mode_config|pre_init)\b/.test(body)
  if (title === ramSizeTitle) return /secDRamSize\s*:/i.test(body)
  return false
}

export function findingSuppressed(f: unknown): boolean {
  const title = text(obj(f).title)
  const body = text(obj(f).text)
  return ramTrainingFalseAlarm(title, body) || benignMediatek(title, body)
}

export function readingHidden(r: unknown): boolean {
  const evidence = list(obj(r).evidence)
  if (evidence.length === 0) return false
  return evidence.every((e) => {
    const body = text(obj(e).text)
    return benignMediatek(watchdogTitle, body) || benignMediatek(ramSizeTitle, body)
  })
}

// ---- XBL rows ----

export interface XblRow {
  line: number
  text: string
  message: string
}

const xblRow = /^[\s`]*[BDS]\s+-\s+\d+\s+-\s+(.+?)[\s`]*$/
const maskSerial = (s: string) => s.replace(/(UFS Serial[ \t]*[-:=][ \t]*)\S+/gi, '$1(omitido)')

export function parseXblRow(line: string, index: number): XblRow | null {
  const m = xblRow.exec(line)
  if (!m) return null
  return { line: index, text: maskSerial(line.replace(/^[\s`]+|[\s`]+$/g, '')), message: maskSerial(m[1]) }
}

export const ramMakers: Readonly<Record<number, string>> = { 1: 'Samsung', 3: 'Elpida', 5: 'Nanya', 6: 'SK hynix', 8: 'Winbond', 19: 'CXMT', 255: 'Micron' }
export const ramTypes: Readonly<Record<number, string>> = { 6: 'LPDDR4', 7: 'LPDDR4X', 8: 'LPDDR5', 9: 'LPDDR5X' }

export interface WorkingPart {
  id: string
  line: number
  text: string
  area: 'usb' | 'pmic' | 'storage' | 'ram'
  meaning: string
}

const failureWords = /\b(?:fail|failed|failure|fails|error|errors|timeout|timed out|invalid|mismatch|not found|not detected)\b/i
const ddrRestore = /End of DDR Training Restore/i
const trainingRow = /^do_ddr_training,\s*Delta$/i
const ddrDetected = /\bLP(?:DDR)?([345])(X?)\s+DDR detected/i

const gb = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 })

function ramType(rows: readonly XblRow[]): string | null {
  for (const r of rows) {
    const m = /Device Type\s*=\s*(\d+)/i.exec(r.message)
    if (m && ramTypes[Number(m[1])]) return ramTypes[Number(m[1])]
  }
  for (const r of rows) {
    const m = ddrDetected.exec(r.message)
    if (m) return ('LPDDR' + m[1] + m[2]).toUpperCase()
  }
  return null
}

function rankMeaning(message: string): string {
  const sizes = [...message.matchAll(/\bRank\s*\d+\s*size\s*=\s*(\d+)\s*MB\b/gi)].map((m) => Number(m[1]))
  const sum = sizes.reduce((a, b) => a + b, 0)
  const total = sum >= 1024 ? `${gb.format(sum / 1024)} GB` : `${sum} MB`
  const ranks = sizes.length === 1 ? 'um rank lido' : sizes.length === 2 ? 'os dois ranks foram lidos' : `os ${sizes.length} ranks foram lidos`
  return `${total} no total; ${ranks}.`
}

// What the log shows working before the stop, one of each kind.
export function workingParts(rows: readonly XblRow[]): WorkingPart[] {
  const out: WorkingPart[] = []
  const taken = new Set<string>()
  const type = ramType(rows)
  const restored = rows.some((r) => ddrRestore.test(r.message))
  const freq = rows.map((r) => /Current DDR Freq\s*=\s*(\d+)\s*MHz/i.exec(r.message)).find((m) => m)?.[1]
  const take = (r: XblRow, id: string, area: WorkingPart['area'], meaning: string) => {
    if (taken.has(id)) return
    taken.add(id)
    out.push({ id, line: r.line, text: r.text, area, meaning })
  }
  for (const r of rows) {
    const m = r.message
    if (/\bvbus_det_err\b/i.test(m)) {
      take(r, 'fedl', 'usb', 'É só a checagem de EDL forçado sem VBUS. Com a placa na fonte e sem cabo USB, é normal e pode ignorar.')
      continue
    }
    if (failureWords.test(m)) continue
    let maker: RegExpExecArray | null
    if (/^PMIC WD Enabled$/i.test(m)) take(r, 'pmic-wd', 'pmic', 'O PMIC respondeu e o watchdog dele foi ativado.')
    else if (/^PM: CHG Init/i.test(m) && /\bSPMI\b/i.test(m))
      take(r, 'pmic-chg', 'pmic', 'O carregador foi inicializado e a comunicação SPMI com o PMIC está respondendo.')
    else if (/^(?:pm_device_init|pm_driver_init),\s*Delta$/i.test(m)) take(r, 'pmic-init', 'pmic', 'A inicialização do PMIC foi concluída.')
    else if (/UFS Serial\s*-\s*\S/i.test(m)) take(r, 'ufs-serial', 'storage', 'O armazenamento (UFS) respondeu e informou o número de série.')
    else if (/UFS INQUIRY ID\s*[:=]\s*\S/i.test(m)) take(r, 'ufs-id', 'storage', 'O armazenamento (UFS) respondeu e se identificou.')
    else if (ddrDetected.test(m)) take(r, 'ram-detected', 'ram', `A memória ${type ?? 'RAM'} foi reconhecida.`)
    else if ((maker = /Manufacturer ID\s*=\s*(\d+)/i.exec(m)) && ramMakers[Number(maker[1])])
      take(r, 'ram-maker', 'ram', `A RAM é da ${ramMakers[Number(maker[1])]}${type ? ', tipo ' + type : ''}.`)
    else if (/\bRank\s*\d+\s*size\s*=\s*\d+\s*MB\b/i.test(m)) take(r, 'ram-ranks', 'ram', rankMeaning(m))
    else if (ddrRestore.test(m))
      take(
        r,
        'ddr-restore',
        'ram',
        'O boot não treinou a RAM de novo: só restaurou os parâmetros que já estavam salvos no armazenamento' +
          (freq ? `, a ${freq} MHz` : '') +
          '.',
      )
    else if (trainingRow.test(m) && !restored) take(r, 'ddr-training', 'ram', 'A rotina de treinamento da RAM retornou.')
  }
  return out
}

// ---- Qualcomm PIMEM "Error code 9" ----

export const pimemStopId = 'pimem-error-9'
const pimemTitle = 'Falha após a entrada no PIMEM, com Error code 9'
const errorRow = /^Error code 9 at boot_error_handler\.c Line \d+$/i
const afterError = (m: string) => /Printing Call Stack|Done Printing/i.test(m) || /^func_addr\s*:/i.test(m)
const beforeError = [/^Pimem init cmd,\s*entry$/i, /^Mem dump cmd,\s*entry$/i, /^Mem dump cmd,\s*exit$/i]

function joinAreas(names: string[]): string {
  if (names.length <= 1) return names.join('')
  return names.slice(0, -1).join(', ') + ' e ' + names[names.length - 1]
}

function pimemOverlay(input: Obj, reply: Obj): Obj {
  if (text(obj(obj(reply.interpretation).stop).id) === pimemStopId) return reply
  if (Object.keys(reply).length === 0) return reply
  if (text(obj(input.context).bootOutcome) === 'android-started') return reply

  const lines = text(input.log).split(/\r\n|\n|\r/)
  const from = Math.max(0, Math.floor(num(obj(reply.captureScope).startLine) ?? 0))
  const rows: XblRow[] = []
  let lastNonBlank = -1
  for (let i = from; i < lines.length; i++) {
    if (lines[i].trim() === '') continue
    lastNonBlank = i
    const row = parseXblRow(lines[i], i)
    if (row) rows.push(row)
  }
  if (rows.length < 5) return reply
  const lastRow = rows[rows.length - 1]
  if (lastRow.line !== lastNonBlank || /^(?:SBL1|XBL),\s*End$/i.test(lastRow.message)) return reply

  let e = -1
  for (let i = rows.length - 1; i >= 0; i--) if (errorRow.test(rows[i].message)) {
    e = i
    break
  }
  if (e < 3) return reply
  if (!rows.slice(e + 1).every((r) => afterError(r.message))) return reply
  if (!beforeError.every((re, k) => re.test(rows[e - 3 + k].message))) return reply
  let t = -1
  for (let i = e - 4; i >= 0; i--) if (trainingRow.test(rows[i].message)) {
    t = i
    break
  }
  if (t < 0) return reply

  const errorAt = rows[e]
  const pimemAt = rows[e - 3]
  const working = workingParts(rows)
  const watchdog = rows.some((r) => /^PMIC WD Enabled$/i.test(r.message))
  const detail =
    'O treinamento da RAM retornou, o boot entrou no PIMEM, registrou o despejo de memória e abortou com Error code 9 antes da saída do PIMEM.' +
    (watchdog
      ? '\n\nO watchdog do PMIC, ativado no início do boot, é o que desliga ou reinicia a placa quando o boot trava: na fonte de bancada isso aparece como uma corrente que sobe e depois cai, não como um curto.'
      : '')
  const areaNames: Array<[WorkingPart['area'], string]> = [['pmic', 'PMIC'], ['storage', 'armazenamento'], ['ram', 'detecção da RAM']]
  const answered = areaNames.filter(([a]) => working.some((w) => w.area === a)).map(([, n]) => n)
  const interpretation = {
    schema: 1,
    format: 'qualcomm-xbl',
    stop: { id: pimemStopId, open: true, title: pimemTitle, detail, line: errorAt.line, text: errorAt.text },
    working,
    critical: {
      title: 'Referência de bancada · Moto G52',
      detail:
        'Nesse caso a bancada confirmou um pino de alimentação rompido sob a RAM. Em outra placa, o padrão indica onde medir e conferir a continuidade; não confirma a mesma peça.',
    },
    causes: [],
    checks: [
      {
        title: 'Confira a alimentação que chega sob a RAM',
        detail: 'Meça os trilhos da DDR durante a partida e confira a continuidade até os pads da RAM conforme o esquema da placa.',
      },
      {
        title: 'Repita a captura',
        detail: 'Um log que para sempre na mesma linha confirma o ponto de travamento; paradas em pontos diferentes indicam uma falha intermitente.',
      },
    ],
    summary: (answered.length ? joinAreas(answered) + ' responderam. ' : '') + 'Priorize os trilhos de alimentação da RAM e a continuidade até os pads sob a memória.',
    limitation:
      'Esta leitura usa apenas este log. Uma captura cortada deve ser repetida; parar sempre na mesma linha confirma o travamento. As causas são suspeitas em ordem de frequência, não a peça confirmada.',
  }
  const out: Obj = { ...reply, interpretation }
  const platformId = text(obj(reply.platform).id)
  if (platformId === '' || platformId === 'unknown')
    out.platform = { id: 'qualcomm', confidence: rows.length >= 10 ? 70 : 50, evidence: rows.slice(0, 3).map((r) => ({ line: r.line, text: r.text })) }
  const pimemStage = { id: 'pimem', label: 'PIMEM · acesso à RAM', line: pimemAt.line }
  out.lastStage = pimemStage
  const stages = list(reply.stages).map((s) => (isObj(s) && s.id === 'ram' ? { ...s, line: rows[t].line } : s))
  const kernel = stages.findIndex((s) => obj(s).id === 'kernel')
  if (kernel >= 0) stages.splice(kernel, 0, pimemStage)
  else stages.push(pimemStage)
  out.stages = stages
  const finding = {
    ruleId: 'boot-stop-' + pimemStopId,
    category: 'attention',
    severity: 'warning',
    component: 'ram',
    title: pimemTitle,
    hint: detail,
    line: errorAt.line,
    text: errorAt.text,
    count: 1,
  }
  out.findings = [finding, ...list(reply.findings)]
  const diagnostic = obj(reply.diagnostic)
  const severity = text(diagnostic.severity) || 'error'
  const groups = obj(diagnostic.groups)
  const newDiagnostic: Obj = {
    ...diagnostic,
    title: pimemTitle,
    text: detail,
    severity,
    groups: { ...groups, attention: [finding, ...list(groups.attention)] },
  }
  out.verdict = { ...obj(reply.verdict), severity, text: pimemTitle + '. ' + detail }
  const dComponents = obj(diagnostic.components)
  const ramCategory = text(obj(dComponents.ram).category)
  if (ramCategory !== 'communication' && ramCategory !== 'failure') {
    out.components = { ...obj(reply.components), ram: 'warning' }
    newDiagnostic.components = {
      ...dComponents,
      ram: { ...obj(dComponents.ram), category: 'attention', evidence: [finding, ...list(obj(dComponents.ram).evidence)] },
    }
  }
  out.diagnostic = newDiagnostic
  return out
}

// ---- MediaTek ----

export const rguKernelReset = /\[RGU\]\s*rst from:\s*(?:<\d+>\s*)?kernel\b/i
const gzHandOff = /\[ATF\].*bl31_prepare_kernel_entry:\s*return to GZ\b/i

export interface Assessment {
  caseId: string
  headline: string
  reason: string
  repair?: string
  firstCheck: string
  line: number
  evidence: Array<{ label: string; line: number }>
}

function resetAssessment(resets: number[]): Assessment | null {
  if (resets.length === 0) return null
  const n = resets.length
  return {
    caseId: 'mediatek-rgu-kernel-reset',
    headline: n > 1 ? 'Reinícios recorrentes atribuídos à CPU/SoC (kernel).' : 'Reinício atribuído à CPU/SoC (kernel).',
    reason: `O RGU registra “rst from: kernel” em ${n} ${n === 1 ? 'partida' : 'partidas'}. O motivo que levou o kernel a reiniciar não está registrado.`,
    firstCheck: 'Capture as últimas mensagens do kernel antes do reset e confira as alimentações do SoC durante a partida.',
    line: resets[n - 1],
    evidence: resets.slice(-50).map((line) => ({ label: 'Reset atribuído ao kernel pelo RGU', line })),
  }
}

export function modelIsE22OrBlank(model: string): boolean {
  const m = model.trim().toLowerCase().replace(/^(?:motorola|moto)\b\s*/, '')
  return m === '' || m === 'e22'
}

const firstFrom = (lines: readonly string[], from: number, re: RegExp) => {
  for (let i = Math.max(0, from); i < lines.length; i++) if (re.test(lines[i])) return i
  return -1
}

export function e22Assessment(lines: readonly string[], model: string, platformId: string): Assessment | null {
  if (!modelIsE22OrBlank(model)) return null
  if (platformId !== '' && platformId !== 'unknown' && platformId !== 'mediatek') return null
  const pmic = firstFrom(lines, 0, /\[PMIC\].*\bMT6357\b/i)
  if (pmic < 0) return null
  const gz = firstFrom(lines, pmic + 1, /bl31_prepare_kernel_entry:\s*return to GZ\b/i)
  if (gz < 0) return null
  const wd = firstFrom(lines, gz + 1, /\[pmic_check_rst\]\s*AP Watchdog/i)
  if (wd < 0) return null
  if (firstFrom(lines, wd + 1, /RAM_CONSOLE detect abnormal boot\s+wdt_status:\s*0x[0-9a-f]*[1-9a-f]/i) < 0) return null
  const atf = firstFrom(lines.slice(0, gz), pmic + 1, /\[ATF\].*TZRAM2_BASE=/i)
  return {
    caseId: 'TV-CASE-0002',
    headline: 'Suspeita principal: CPU/BGA (conexões da CPU).',
    reason: 'O boot passou pelo ATF/GZ e a partida seguinte registrou AP Watchdog.',
    repair: 'No E22 documentado, o reballing da CPU original fez o aparelho voltar a funcionar.',
    firstCheck: 'Confira as alimentações da CPU durante a partida e os sinais de reset.',
    line: wd,
    evidence: [
      ...(atf >= 0 ? [{ label: 'Configuração de memória do ATF', line: atf }] : []),
      { label: 'Passagem para GZ', line: gz },
      { label: 'Reset AP Watchdog', line: wd },
    ],
  }
}

// The analysis input as the reader sends it, and the service's reply; the
// result the reader stores, or null for no reply.
export function amendReply(input: { log: string; model: string; context?: unknown }, reply: unknown): Obj | null {
  if (!isObj(reply)) return null
  const out: Obj = { ...pimemOverlay(input as unknown as Obj, reply) }
  const lines = input.log.split('\n')
  let boots = 0
  const resets: number[] = []
  let handOff = -1
  lines.forEach((l, i) => {
    if (preloaderTag.test(l)) boots++
    if (rguKernelReset.test(l)) resets.push(i)
    if (gzHandOff.test(l)) handOff = i
  })
  const assessment = e22Assessment(lines, input.model, text(obj(out.platform).id)) ?? resetAssessment(resets)
  if (assessment) out.benchAssessment = assessment
  if (boots > 0) out.bootCount = boots
  if (handOff >= 0) {
    const last = num(obj(out.lastStage).line)
    if (last === null || last < handOff) {
      const stage = { id: 'atf-gz', label: 'ATF/GZ · passagem para GZ', line: handOff }
      out.lastStage = stage
      out.stages = [...list(out.stages), stage]
    }
  }
  return out
}
