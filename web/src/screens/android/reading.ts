// The Android reading: the device list screening, the ten reading panels and
// the text each reading value is shown as.
import { stateWord, transportWord } from '../../shared/device-words'
import { asRecord } from '../../shared/json'
import { quantity } from '../../shared/pt-br'
import type { Target } from '../../shared/target'

type Obj = Record<string, unknown>

export const selectionKey = (t: Target | null) => (t ? `${t.serial}:${t.transport}` : '')

// Keeps only rows shaped like a device-list row, so a strange reply never
// reaches the selector or a later request.
export function screenTargets(reply: unknown): Target[] {
  if (!Array.isArray(reply)) return []
  return reply.filter((row): row is Target => {
    const r = asRecord(row)
    return (
      typeof r.serial === 'string' &&
      r.serial !== '' &&
      typeof r.transport === 'string' &&
      typeof r.label === 'string' &&
      typeof r.state === 'string' &&
      (r.transport_id === null || (typeof r.transport_id === 'number' && Number.isInteger(r.transport_id) && r.transport_id >= 0))
    )
  })
}

// The list after an automatic target: it goes first, replacing any row of
// the same serial. Null when the target is not one of this screen's.
export function withAutoTarget(list: readonly Target[], auto: unknown): Target[] | null {
  const t = screenTargets([auto])[0]
  if (!t || (t.transport !== 'adb' && t.transport !== 'fastboot')) return null
  return [t, ...list.filter((row) => row.serial !== t.serial)]
}

// The selection after a refresh: a single row is taken at once; a vanished
// selection is dropped.
export function selectionAfterList(list: readonly Target[], current: string): string {
  if (list.length === 1) return selectionKey(list[0])
  return list.some((row) => selectionKey(row) === current) ? current : ''
}

export const canRead = (t: Target | null) => t !== null && (t.transport !== 'adb' || t.state === 'device')
export const hardwareReady = (t: Target | null) => t !== null && t.transport === 'adb' && t.state === 'device'

// Where the readings map sits: the reply itself or, while absent, its
// analysis member, at most three levels down.
export function readingsHolder(reply: unknown): Obj | null {
  let level = asRecord(reply)
  for (let depth = 0; depth <= 3; depth++) {
    if (level.readings !== undefined) return level
    if (depth === 3 || level.analysis === undefined) return null
    level = asRecord(level.analysis)
  }
  return null
}

export function readingsOf(reply: unknown): Obj {
  return asRecord(readingsHolder(reply)?.readings)
}

// The rest of the reply shown below the panels, without the readings map.
export function restOfReply(reply: unknown): Obj {
  let level = asRecord(reply)
  for (let depth = 0; depth < 3 && level.readings === undefined && level.analysis !== undefined; depth++) level = asRecord(level.analysis)
  const { readings: _readings, ...rest } = level
  return rest
}

export const statusTexts: Readonly<Record<string, string>> = {
  restricted: 'Acesso restrito',
  failed: 'Consulta falhou',
  'not-disclosed': 'Não disponibilizado',
  'not-reported': 'Não informado',
  'not-collected': 'Não consultado',
  'not-applicable': 'Não se aplica',
}

function numberText(n: number, unit: string, estimated: boolean): string {
  const text = quantity(n, unit, unit === 'V' || unit === 'GiB' || unit === 'mA' ? 2 : 1)
  return estimated ? `≈ ${text}` : text
}

export function valueText(reading: unknown): string {
  if (reading === undefined || reading === null) return 'Não consultado'
  const r = asRecord(reading)
  if (typeof r.status !== 'string') return 'Não consultado'
  if (r.status !== 'available') return statusTexts[r.status] ?? 'Não informado'
  const v = r.value
  if (v === null || v === undefined || v === '') return 'Não informado'
  if (typeof v === 'boolean') return v ? 'Sim' : 'Não'
  if (typeof v === 'string') return v
  if (typeof v !== 'number' || !Number.isFinite(v)) return 'Não informado'
  return numberText(v, typeof r.unit === 'string' ? r.unit : '', r.estimated === true)
}

export interface PanelRow {
  key: string
  label: string
  icon?: string
  value: string
  available: boolean
  status: string
  detail?: string
}
export interface Panel {
  id: string
  title: string
  icon: string
  note?: string
  rows: PanelRow[]
}

const panelTable: readonly [string, string, string, readonly (readonly [string, string])[]][] = [
  ['aparelho', 'Aparelho', 'phone', [['Modelo', 'model'], ['Identificador', 'device'], ['Fabricante', 'manufacturer'], ['Nome do aparelho', 'name'], ['Cor informada', 'color'], ['Região do produto', 'region']]],
  ['sistema', 'Sistema e identidade', 'id', [['Android', 'androidVersion'], ['SDK', 'sdk'], ['Build', 'build'], ['Patch de segurança', 'securityPatch'], ['Número de série', 'serial'], ['Tempo ligado', 'uptime']]],
  ['processador', 'Processador', 'cpu', [['Plataforma', 'chipset'], ['Arquitetura', 'abi'], ['Núcleos', 'cores'], ['Memória RAM', 'ramTotal'], ['RAM disponível', 'ramAvailable'], ['Kernel', 'kernel'], ['Hardware', 'hardware']]],
  ['bateria', 'Bateria', 'battery', [['Carga atual', 'charge'], ['Saúde da bateria', 'health'], ['Ciclos', 'cycles'], ['Capacidade de projeto', 'designCapacity'], ['Capacidade cheia informada', 'fullCapacity'], ['Capacidade estimada pelo sistema', 'estimatedCapacity'], ['Capacidade aprendida pelo sistema', 'learnedCapacity'], ['Contador de carga', 'chargeCounter'], ['Tensão', 'voltage'], ['Corrente', 'current']]],
  ['energia', 'Temperatura e energia', 'thermo', [['Temperatura', 'temperature'], ['Carregando', 'charging'], ['Fonte externa', 'external'], ['Bateria detectada', 'batteryPresent'], ['Tecnologia', 'technology'], ['Dados detalhados', 'batteryDetails']]],
  ['armazenamento', 'Armazenamento', 'storage', [['Espaço usado', 'storagePercent'], ['Capacidade total (/data)', 'storageTotal'], ['Usado', 'storageUsed'], ['Livre', 'storageFree'], ['Fotos (cache do sistema)', 'photos'], ['Vídeos (cache do sistema)', 'videos'], ['Fotos e vídeos (cache do sistema)', 'media']]],
  ['rede', 'Rede e telefonia', 'signal', [['IMEI 1', 'imei1'], ['IMEI 2', 'imei2'], ['Operadora', 'operator'], ['Estado do SIM', 'simState'], ['Tipo de rede', 'networkType'], ['Serviço de voz', 'voice'], ['Sinal informado', 'signal']]],
  ['radio', 'Rádio e conectividade', 'wifi', [['Baseband', 'baseband'], ['Wi-Fi', 'wifi'], ['Bluetooth', 'bluetooth'], ['Origem da leitura', 'transport'], ['Depuração USB', 'adb'], ['MAC Wi-Fi (interface)', 'wifiMac']]],
  ['seguranca', 'Segurança e integridade', 'shield', [['Root', 'root'], ['Bootloader', 'bootloader'], ['Knox', 'knox'], ['Estado de boot verificado', 'verifiedBoot'], ['Bloqueio de tela', 'screenLock'], ['Assinatura da build', 'buildSignature'], ['Tipo da build', 'buildType'], ['FRP (indício)', 'frp'], ['Gerenciamento MDM', 'mdm']]],
  ['cameras', 'Câmeras', 'camera', [['Dispositivos informados', 'cameraCount'], ['IDs informados (HAL)', 'cameraIds'], ['Câmera frontal (IDs)', 'cameraFront'], ['Câmera traseira (IDs)', 'cameraBack'], ['Câmera em uso (ID)', 'cameraActive'], ['Versões do HAL', 'cameraHal']]],
]

const rowIcons: Readonly<Record<string, string>> = {
  model: 'phone', manufacturer: 'android', androidVersion: 'android', securityPatch: 'shield', root: 'shield', mdm: 'shield',
  uptime: 'clock', ramTotal: 'ram', ramAvailable: 'ram', charge: 'battery', health: 'battery', cycles: 'refresh',
  voltage: 'bolt', current: 'wave', temperature: 'thermo', charging: 'plug', external: 'plug', photos: 'camera',
  videos: 'play', media: 'folder', wifi: 'wifi', wifiMac: 'wifi', bluetooth: 'bluetooth', transport: 'usb', adb: 'usb',
  screenLock: 'key', bootloader: 'key', cameraActive: 'camera',
}

const panelNotes: Readonly<Record<string, string>> = {
  bateria: 'Saúde e capacidades são informadas pelo Android. O contador de carga não é o número de ciclos; estimativas do sistema não são medições certificadas.',
  energia: 'Acesso restrito não significa ausência de dados. Fontes bloqueadas não são substituídas por estimativas.',
  armazenamento: 'Fotos e vídeos podem vir do cache de estatísticas do Android e estar desatualizados. Tamanhos são apresentados em GiB.',
  cameras: 'IDs lógicos e HAL não equivalem à quantidade de lentes físicas e não comprovam imagem, foco ou funcionamento.',
}

export function readingPanels(reply: unknown): Panel[] {
  const readings = readingsOf(reply)
  return panelTable.map(([id, title, icon, rows]) => ({
    id,
    title,
    icon,
    note: panelNotes[id],
    rows: rows.map(([label, key]) => {
      const r = asRecord(readings[key])
      const status = typeof r.status === 'string' ? r.status : 'not-collected'
      const detail = [typeof r.source === 'string' ? r.source : '', r.estimated === true ? 'Estimativa do sistema' : '']
        .filter((part) => part !== '')
        .join(' · ')
      return {
        key,
        label,
        icon: rowIcons[key] ?? icon,
        value: valueText(readings[key]),
        available: status === 'available',
        status,
        ...(detail ? { detail } : {}),
      }
    }),
  }))
}

export const rebootModes: readonly [string, string][] = [
  ['system', 'Reiniciar sistema'],
  ['recovery', 'Recovery'],
  ['bootloader', 'Bootloader'],
  ['shutdown', 'Desligar'],
  ['edl', 'EDL, se suportado pelo aparelho'],
]

export const targetOption = (t: Target) => `${t.label} · ${t.serial} · ${transportWord(t.transport)} · ${stateWord(t.state)}`
