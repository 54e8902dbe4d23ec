// The guided test page's rules that do not need a browser: titles, the
// result it posts, the verdicts of the automatic checks and the note's limit.
import { formatNumber } from '../shared/pt-br'

export type ResultStatus = 'ok' | 'attention' | 'unavailable'
export type Evidence = Record<string, unknown>

export const TOUCH_CELLS = 72
export const TOUCH_COLUMNS = 6
export const COLOURS = ['#fff', '#000', '#f00', '#0f0', '#00f', '#888', '#ff0'] as const
export const SOURCE = 'Conferência no aparelho'
// The workbench counts the note in UTF-8 bytes and drops a longer one
// without a word, so the field holds it to the same count.
export const NOTE_BYTES = 2000

// The note's count under its field, numbers written as everywhere else in pt-BR.
export const noteCount = (bytes: number) => `${formatNumber(bytes)} de ${formatNumber(NOTE_BYTES)} bytes`

const titles: Record<string, string> = {
  audio_auto: 'Autoteste de alto-falante e microfone',
  vibration_auto: 'Autoteste de vibração',
  screen: 'Tela e cores',
  brightness: 'Brilho',
  touch: 'Touch',
  rear_camera: 'Câmera traseira',
  front_camera: 'Câmera frontal',
  vibration: 'Vibração',
  torch: 'Lanterna',
  buttons: 'Botões',
  speaker: 'Alto-falante',
  earpiece: 'Auricular',
  microphone: 'Microfone',
  proximity: 'Proximidade',
  wifi: 'Wi-Fi',
  bluetooth: 'Bluetooth',
  usb_charge: 'Carga USB',
  battery: 'Saúde da bateria',
  stress: 'Estresse',
  fingerprint: 'Biometria digital',
  nfc: 'NFC',
  headphone: 'Fone P2',
  sim: 'Chip e gaveta',
  gyro: 'Giroscópio',
  compass: 'Bússola',
}

export function titleFor(test: string): string {
  return Object.prototype.hasOwnProperty.call(titles, test) ? titles[test] : 'Conferência de hardware'
}

export function testFromQuery(search: string): string {
  return new URLSearchParams(search).get('test') ?? 'screen'
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length
}

// The longest start of `text` within the byte limit, never splitting a character.
export function fitNote(text: string, limit = NOTE_BYTES): string {
  if (utf8Bytes(text) <= limit) return text
  let out = ''
  let used = 0
  for (const ch of text) {
    const size = utf8Bytes(ch)
    if (used + size > limit) break
    out += ch
    used += size
  }
  return out
}

export interface PhoneResult {
  test: string
  status: ResultStatus
  note: string
  evidence: Evidence
}

export function buildResult(test: string, status: ResultStatus, note: string, evidence: Evidence, touched: ReadonlySet<number>): PhoneResult {
  const out: Evidence = { ...evidence }
  delete out.source
  out.source = SOURCE
  out.touchedCells = touched.size
  if (test === 'touch') {
    out.totalCells = TOUCH_CELLS
    const missing: number[] = []
    for (let cell = 1; cell <= TOUCH_CELLS; cell++) if (!touched.has(cell)) missing.push(cell)
    out.missingCells = missing.join(',')
  }
  return { test, status, note: fitNote(note), evidence: out }
}

export function audioVerdict(baselineDb: number, measuredDb: number): { status: ResultStatus; note: string; deltaDb: number } {
  const deltaDb = measuredDb - baselineDb
  const ok = deltaDb >= 8 && measuredDb > -75
  return {
    status: ok ? 'ok' : 'attention',
    note: ok
      ? 'Tom captado pelo microfone padrão. Outros microfones exigem conferência separada.'
      : 'Tom não confirmado. Confira volume, saída de áudio, ruído e permissões; isso não comprova defeito.',
    deltaDb,
  }
}

export function vibrationVerdict(baseline: number, vibration: number): { status: ResultStatus; note: string } {
  const ok = baseline <= 0.15 && vibration >= 0.1 && vibration >= 3 * baseline
  return {
    status: ok ? 'ok' : 'attention',
    note: ok
      ? 'Vibração detectada pelo acelerômetro.'
      : 'Vibração não confirmada ou aparelho em movimento. Repita com o aparelho parado.',
  }
}

// The 1 kHz bin of a 2,048-point transform at this sample rate.
export function kiloHertzBin(sampleRate: number): number {
  return Math.round((1000 * 2048) / sampleRate)
}

// One reading: the loudest of the three bins around `bin`, never below -120 dB.
export function levelAround(bins: ArrayLike<number>, bin: number): number {
  let best = -120
  for (let i = bin - 1; i <= bin + 1; i++) if (i >= 0 && i < bins.length && bins[i] > best) best = bins[i]
  return best
}

export const REFUSED = 'A bancada recusou o resultado. Confira se o teste ainda está aberto no computador.'
export const SEND_FAILED = 'Falha ao enviar o resultado.'

// Posts the result beside the page; nothing on success, else the text to show.
export async function sendResult(fetchImpl: typeof fetch, pageUrl: string, result: PhoneResult, timeoutMs = 5000): Promise<string | null> {
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), timeoutMs)
  try {
    const reply = await fetchImpl(new URL('result', pageUrl).toString(), {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(result),
      signal: abort.signal,
    })
    return reply.ok ? null : REFUSED
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error ?? '')
    return text || SEND_FAILED
  } finally {
    clearTimeout(timer)
  }
}
