// The hardware checklist: its items, the test cards and the result handed to
// the Android screen for the report.
import { asRecord } from '../../shared/json'

export type CheckStatus = 'untested' | 'ok' | 'attention' | 'unavailable'
export interface CheckEntry {
  status: CheckStatus
  note: string
  source: 'manual' | 'Autoteste'
  evidence: unknown
  observation?: string
}

export const maxObservation = 2000

export const items: readonly (readonly [string, string, string])[] = [
  ['screen', 'Tela, cores e manchas', 'display'],
  ['brightness', 'Brilho', 'sun'],
  ['touch', 'Touch', 'touch'],
  ['rear_camera', 'Câmera traseira', 'camera'],
  ['front_camera', 'Câmera frontal', 'camera'],
  ['vibration', 'Vibração', 'sensor'],
  ['torch', 'Lanterna', 'bolt'],
  ['buttons', 'Botões', 'keyboard'],
  ['speaker', 'Alto-falante', 'speaker'],
  ['earpiece', 'Auricular', 'phone'],
  ['microphone', 'Microfone', 'microphone'],
  ['proximity', 'Proximidade', 'infrared'],
  ['wifi', 'Wi-Fi', 'wifi'],
  ['bluetooth', 'Bluetooth', 'bluetooth'],
  ['usb_charge', 'Carga USB', 'usb'],
  ['battery', 'Saúde da bateria', 'battery'],
  ['stress', 'Estresse', 'cpu'],
  ['fingerprint', 'Biometria digital', 'fingerprint'],
  ['nfc', 'NFC', 'signal'],
  ['headphone', 'Fone P2', 'speaker'],
  ['sim', 'Chip e gaveta', 'id'],
  ['gyro', 'Giroscópio', 'compass'],
  ['compass', 'Bússola', 'compass'],
]
export const itemLabel = (id: string) => items.find(([i]) => i === id)?.[1] ?? id

export interface CardAction {
  label: string
  kind: 'measure' | 'control'
  item: string
  command: string
}
export interface Card {
  id: string
  title: string
  icon: string
  hint: string
  items: string[]
  actions: CardAction[]
}

const m = (label: string, item: string, command = item): CardAction => ({ label, kind: 'measure', item, command })
const c = (label: string, item: string, command: string): CardAction => ({ label, kind: 'control', item, command })

export const cards: readonly Card[] = [
  { id: 'screen', title: 'Cores da tela', icon: 'display', items: ['screen'], actions: [m('Exibir cores', 'screen')],
    hint: 'Inicie a sequência pelo computador e observe as seis cores na tela do aparelho.' },
  { id: 'brightness', title: 'Brilho', icon: 'sun', items: ['brightness'], actions: [m('Testar brilho', 'brightness')],
    hint: 'Varia o brilho real do mínimo ao máximo por cerca de 6 segundos e restaura a configuração original. Confira o resultado no aparelho.' },
  { id: 'touch', title: 'Touch', icon: 'touch', items: ['touch'], actions: [m('Grade de toque', 'touch')],
    hint: 'Inicie a leitura e percorra a tela do aparelho com o dedo. O computador recebe a cobertura da grade em até 15 segundos.' },
  { id: 'cameras', title: 'Câmeras', icon: 'camera', items: ['rear_camera', 'front_camera'],
    actions: [c('Traseira', 'rear_camera', 'camera_rear'), c('Frontal', 'front_camera', 'camera_front')],
    hint: 'Abra a câmera do próprio Android. Confira imagem, foco e manchas em cada lado.' },
  { id: 'vibration', title: 'Vibração e lanterna', icon: 'sensor', items: ['vibration', 'torch'],
    actions: [m('Vibrar e medir', 'vibration'), c('Ligar lanterna', 'torch', 'torch_on'), c('Desligar lanterna', 'torch', 'torch_off')],
    hint: 'Para medir a vibração, deixe o celular parado na mesa. Confira a lanterna visualmente.' },
  { id: 'buttons', title: 'Botões físicos', icon: 'keyboard', items: ['buttons'], actions: [m('Iniciar (12 s)', 'buttons')],
    hint: 'Clique em iniciar e pressione Liga/desliga, Volume + e Volume − durante 12 segundos. O resultado usa os eventos recebidos do Android.' },
  { id: 'audio', title: 'Alto-falante e auricular', icon: 'speaker', items: ['speaker', 'earpiece'],
    actions: [m('Testar alto-falante', 'speaker'), m('Testar auricular', 'earpiece')],
    hint: 'O aparelho toca um tom na saída escolhida. O microfone interno mede o retorno e envia o resultado ao computador.' },
  { id: 'microphone', title: 'Microfone', icon: 'microphone', items: ['microphone'],
    actions: [m('Medir microfone', 'microphone'), m('Gravar e ouvir', 'microphone', 'mic_sample')],
    hint: 'Fale perto do aparelho. Meça o sinal do microfone interno ou grave quatro segundos para ouvir aqui no computador.' },
  { id: 'proximity', title: 'Sensor de proximidade', icon: 'infrared', items: ['proximity'], actions: [m('Medir proximidade', 'proximity')],
    hint: 'Inicie pelo computador e cubra e descubra o sensor durante quatro segundos.' },
  { id: 'wireless', title: 'Wi-Fi e Bluetooth', icon: 'wifi', items: ['wifi', 'bluetooth'],
    actions: [m('Testar Wi-Fi', 'wifi'), m('Testar Bluetooth', 'bluetooth')],
    hint: 'Verifique a resposta dos rádios. Cada autoteste restaura o estado anterior quando termina.' },
  { id: 'charge', title: 'Carga pelo USB', icon: 'usb', items: ['usb_charge', 'battery'],
    actions: [m('Medir carga', 'usb_charge'), m('Ler saúde da bateria', 'battery')],
    hint: 'Leia a corrente informada pelo Android e o estado da bateria. Capacidade real exige medição específica.' },
  { id: 'stress', title: 'Estresse do processador', icon: 'cpu', items: ['stress'], actions: [m('Rodar 60 s', 'stress')],
    hint: 'Aplica carga aos núcleos por até 60 segundos e acompanha a bateria. Interrompe se a bateria atingir 48 °C; você também pode encerrar a qualquer momento.' },
  { id: 'fingerprint', title: 'Leitor de digital', icon: 'fingerprint', items: ['fingerprint'], actions: [m('Testar leitor', 'fingerprint')],
    hint: 'Consulte a resposta do serviço de biometria e confira o reconhecimento de uma digital no aparelho.' },
  { id: 'connections', title: 'NFC, fone P2 e chip', icon: 'signal', items: ['nfc', 'headphone', 'sim'],
    actions: [m('Testar NFC', 'nfc'), m('Fone P2', 'headphone'), m('Chip', 'sim')],
    hint: 'Teste o NFC. Encaixe o fone em até 30 segundos ou aguarde o reconhecimento do chip por até 45 segundos. Cada resultado fica separado.' },
  { id: 'motion', title: 'Giroscópio e bússola', icon: 'compass', items: ['gyro', 'compass'],
    actions: [m('Giroscópio', 'gyro'), m('Bússola', 'compass')],
    hint: 'Gire o aparelho durante quatro segundos. A variação medida aparece no computador.' },
]

export const sequence: readonly string[] = ['speaker', 'microphone', 'vibration', 'wifi', 'bluetooth', 'usb_charge', 'battery', 'fingerprint', 'nfc']

export const statusText = (s: string) =>
  s === 'ok' ? 'Funcionou' : s === 'attention' ? 'Precisa revisar' : s === 'unavailable' ? 'Indisponível' : 'Não testado'

export function emptyChecklist(): Record<string, CheckEntry> {
  return Object.fromEntries(items.map(([id]) => [id, { status: 'untested', note: '', source: 'manual', evidence: null } as CheckEntry]))
}

const statuses: readonly string[] = ['untested', 'ok', 'attention', 'unavailable']

// A test reply as the checklist files it; a reply of another shape counts as
// an unavailable measurement rather than a blank line.
export function screenResult(reply: unknown): { status: CheckStatus; note: string; evidence: unknown; audio?: string } {
  const r = asRecord(reply)
  const status = typeof r.status === 'string' && statuses.includes(r.status) ? (r.status as CheckStatus) : 'unavailable'
  const note = typeof r.note === 'string' ? r.note : ''
  const evidence = r.evidence !== null && typeof r.evidence === 'object' && !Array.isArray(r.evidence) ? r.evidence : null
  return typeof r.audio === 'string' && r.audio !== '' ? { status, note, evidence, audio: r.audio } : { status, note, evidence }
}

export function applyResult(entry: CheckEntry, result: ReturnType<typeof screenResult>) {
  entry.status = result.status
  entry.note = result.note
  entry.evidence = result.evidence
  entry.source = 'Autoteste'
}

export const failureResult = (text: string, fallback: string) => ({ status: 'unavailable' as const, note: text || fallback, evidence: null })

export function handOver(serial: string, checklist: Readonly<Record<string, CheckEntry>>) {
  const checks = items
    .map(([id, label]) => ({ id, label, entry: checklist[id] }))
    .filter(({ entry }) => entry && (entry.status !== 'untested' || entry.note !== '' || (entry.observation ?? '').trim() !== ''))
    .map(({ id, label, entry }) => ({
      id,
      label,
      status: entry.status,
      note: entry.note,
      source: entry.source,
      evidence: entry.evidence,
      observation: entry.observation,
    }))
  return checks.length === 0 ? null : { target: serial, checks }
}

export const recordedCount = (checklist: Readonly<Record<string, CheckEntry>>) =>
  Object.values(checklist).filter((e) => e.status !== 'untested').length

// Base64 text to bytes; null when it is not Base64.
export function base64Bytes(text: string): Uint8Array | null {
  try {
    const raw = atob(text)
    const out = new Uint8Array(raw.length)
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
    return out
  } catch {
    return null
  }
}

// The automatic sequence: each test in turn, a failure filed as an
// unavailable item, and nothing filed once `live` says the run was cancelled
// or the tab removed. True when all nine ran.
export async function autoSequence(
  request: (item: string) => Promise<unknown>,
  live: () => boolean,
  step: (position: number, item: string) => void,
  file: (item: string, reply: unknown) => void,
  failure: (error: unknown) => string,
): Promise<boolean> {
  for (const [index, item] of sequence.entries()) {
    if (!live()) return false
    step(index + 1, item)
    let reply: unknown
    try {
      reply = await request(item)
    } catch (error) {
      reply = failureResult(failure(error), 'Medição indisponível.')
    }
    if (!live()) return false
    file(item, reply)
  }
  return true
}
