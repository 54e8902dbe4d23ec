import { asRecord } from '../../shared/json'

export interface CheckPanelSpec {
  id: string
  title: string
  icon: string
  labels: readonly string[]
}

export const checkPanelSpecs: readonly CheckPanelSpec[] = [
  { id: 'aparelho', title: 'Aparelho', icon: 'phone', labels: ['Modelo', 'Identificador', 'Nome', 'Número do modelo', 'Cor', 'Região', 'Classe', 'Tipo de unidade'] },
  { id: 'sistema', title: 'Sistema e identidade', icon: 'id', labels: ['iOS', 'Build', 'Série', 'Série da placa (MLB)', 'UDID', 'ECID', 'Ativação', 'Senha de bloqueio'] },
  { id: 'processador', title: 'Processador', icon: 'cpu', labels: ['Plataforma', 'Arquitetura', 'Chip ID', 'Board ID', 'Die ID', 'Modelo de hardware', 'Firmware'] },
  {
    id: 'bateria', title: 'Bateria', icon: 'battery',
    labels: ['Carga atual', 'Saúde da bateria', 'Ciclos', 'Capacidade de projeto', 'Capacidade real', 'Capacidade nominal', 'Carga restante', 'Tensão', 'Corrente', 'Carregando', 'Fonte externa', 'Série da bateria'],
  },
  {
    id: 'energia', title: 'Temperatura e energia', icon: 'thermo',
    labels: ['Temperatura', 'Totalmente carregada', 'Aceita carga externa', 'Bateria detectada', 'Desconexões da célula', 'Firmware do medidor', 'Fabricante da célula', 'Modelo da célula', 'Leitura avançada'],
  },
  { id: 'armazenamento', title: 'Armazenamento', icon: 'storage', labels: ['Espaço usado', 'Capacidade total', 'Área de dados', 'Usado', 'Livre', 'Sistema', 'Aplicativos', 'Fotos', 'Câmera', 'Reservado'] },
  { id: 'rede', title: 'Rede e telefonia', icon: 'signal', labels: ['IMEI', 'IMEI 2', 'Número de série (SN)', 'MEID', 'ICCID', 'IMSI', 'Número', 'Operadora', 'Estado do SIM', 'Bandeja do SIM'] },
  {
    id: 'radio', title: 'Rádio e conectividade', icon: 'wifi',
    labels: ['Baseband', 'Estado do baseband', 'Chip do baseband', 'Certificado do baseband', 'Telefonia', 'Wi-Fi disponível', 'Bluetooth disponível', 'MAC Wi-Fi', 'MAC Bluetooth', 'MAC Ethernet'],
  },
  { id: 'estado', title: 'Estado do sistema', icon: 'clock', labels: ['Fuso horário', 'Relógio do aparelho', 'Formato 24h', 'Confiança no computador', 'Tipo de partição', 'FaceTime', 'iOS mínimo suportado'] },
]

export const notInformed = 'Não informado'

export interface CheckRow {
  label: string
  value: string
  available: boolean
}

export interface CheckPanel {
  id: string
  title: string
  icon: string
  rows: CheckRow[]
  note: string
}

const missing = (v: unknown) => v === null || v === undefined || v === '' || v === '—'

export function checkValueText(v: unknown): string {
  if (missing(v)) return notInformed
  if (typeof v === 'boolean') return v ? 'Sim' : 'Não'
  if (typeof v === 'string') return v
  if (typeof v === 'number' && Number.isFinite(v)) return String(v)
  return notInformed
}

// The reply's panel list sits at the top or a few `analysis` members down,
// depending on how much the analysis service wrapped it.
export function replyPanels(reply: unknown): unknown[] {
  let node: unknown = reply
  for (let depth = 0; depth <= 3; depth++) {
    const panels = asRecord(node).panels
    if (Array.isArray(panels)) return panels
    node = asRecord(node).analysis
  }
  return []
}

export function checkPanels(reply: unknown): CheckPanel[] {
  const found = replyPanels(reply).map(asRecord)
  return checkPanelSpecs.map((spec) => {
    const source = found.find((p) => p.id === spec.id)
    const rows = Array.isArray(source?.rows) ? source.rows.filter((r): r is unknown[] => Array.isArray(r)) : []
    return {
      id: spec.id,
      title: spec.title,
      icon: spec.icon,
      note: typeof source?.note === 'string' ? source.note : '',
      rows: spec.labels.map((label) => {
        const row = rows.find((r) => r[0] === label)
        const value = row ? row[1] : null
        return { label, value: checkValueText(value), available: !missing(value) }
      }),
    }
  })
}
