// How a generic analysis value is laid out as terms and descriptions.

export const fieldLabels: Readonly<Record<string, string>> = {
  title: 'Conclusão', detail: 'Detalhes', message: 'Mensagem', summary: 'Resumo', status: 'Estado', name: 'Nome',
  label: 'Leitura', value: 'Valor', unit: 'Unidade', source: 'Origem', evidence: 'Evidências', model: 'Modelo',
  serial: 'Serial', product: 'Produto', manufacturer: 'Fabricante', brand: 'Marca', battery: 'Bateria',
  temperature: 'Temperatura', storage: 'Armazenamento', memory: 'Memória', identity: 'Identificação',
  readings: 'Leituras', verdict: 'Conclusão', warnings: 'Observações', diagnostic: 'Diagnóstico',
  stages: 'Etapas de inicialização', components: 'Componentes', communication: 'Comunicação',
  failure: 'Falhas encontradas', operation: 'Operação', groups: 'Grupos', line: 'Linha', text: 'Evidência',
  recommendation: 'Próximo teste', recommendations: 'Próximos testes', severity: 'Classificação',
  confidence: 'Confiança', checks: 'Verificações', panels: 'Painéis', fields: 'Leituras', rows: 'Leituras',
  health: 'Saúde', cycles: 'Ciclos', apps: 'Aplicativos', security: 'Segurança', radio: 'Rádio e rede',
  camera: 'Câmeras', sensors: 'Sensores', permission: 'Permissão', permissionDenied: 'Acesso restrito',
  missingSensors: 'Sensores sem resposta', collectedAt: 'Data da leitura', collected_at: 'Data da leitura',
  platform: 'Plataforma', note: 'Resultado da medição', observation: 'Observação', notes: 'Observações',
}

export const hiddenKeys: ReadonlySet<string> = new Set(['id', 'html', 'regex', 'pattern', 'internal', 'presentation', 'icon'])

export const statusWords: Readonly<Record<string, string>> = {
  ok: 'Funcionou',
  attention: 'Precisa revisar',
  unavailable: 'Indisponível',
  untested: 'Não testado',
}

export const maxFieldDepth = 8

export interface FieldEntry {
  key: string
  label: string
  value: unknown
  nested: boolean
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k)

export function fieldLabel(key: string): string {
  return own(fieldLabels, key) ? fieldLabels[key] : key.replace(/_/g, ' ')
}

export function fieldEntries(value: unknown, depth: number): FieldEntry[] {
  if (typeof value !== 'object' || value === null || depth > maxFieldDepth) return []
  const pairs: Array<[string, unknown]> = Array.isArray(value)
    ? value.map((v, i) => [String(i + 1), v])
    : Object.entries(value).filter(([k]) => !hiddenKeys.has(k))
  return pairs.map(([key, v]) => ({
    key,
    label: fieldLabel(key),
    value: v,
    nested: typeof v === 'object' && v !== null,
  }))
}

// A scalar as the user reads it; under "status" the four state words.
export function scalarText(value: unknown, key = ''): string {
  if (key === 'status' && typeof value === 'string' && own(statusWords, value)) return statusWords[value]
  if (value === null || value === undefined || value === '') return 'Não informado'
  if (value === true) return 'Sim'
  if (value === false) return 'Não'
  if (typeof value === 'object') return ''
  return String(value)
}
