// Chooses an icon from the Portuguese words of a heading or button.

const rules: Array<[string[], string]> = [
  [['sair da conta'], 'logout'],
  [['fechar', 'cancelar'], 'close'],
  [['anterior'], 'arrow'],
  [['proxim', 'avancar'], 'chevron'],
  [['tela', 'display'], 'display'],
  [['brilho', 'lanterna'], 'sun'],
  [['touch'], 'touch'],
  [['microfone'], 'microphone'],
  [['alto-falante', 'auricular', 'fone p2'], 'speaker'],
  [['bluetooth'], 'bluetooth'],
  [['biometria', 'digital'], 'fingerprint'],
  [['giroscopio', 'bussola'], 'compass'],
  [['nfc', 'proximidade', 'vibracao'], 'sensor'],
  [['android'], 'android'],
  [['iphone'], 'iphone'],
  [['uart', 'serial', 'terminal'], 'uart'],
  [['face id'], 'face'],
  [['infravermelh'], 'infrared'],
  [['camera', 'optico'], 'camera'],
  [['sensor', 'hardware', 'checklist'], 'sensor'],
  [['cpu', 'processador', 'chip'], 'cpu'],
  [['memoria', 'memory', 'ram'], 'ram'],
  [['armazenamento', 'storage', 'nand'], 'storage'],
  [['bateria', 'battery', 'saude', 'ciclo', 'carga'], 'battery'],
  [['temperatura', 'temperature'], 'thermo'],
  [['wi-fi', 'wifi', 'conectividade'], 'wifi'],
  [['rede', 'radio', 'signal'], 'signal'],
  [['virus', 'seguranca', 'security', 'protecao', 'permiss'], 'shield'],
  [['identidade', 'identifica', 'identity', 'imei'], 'id'],
  [['alimentacao', 'energia', 'tensao', 'corrente'], 'bolt'],
  [['atualizar', 'detectar', 'repetir', 'tentar novamente', 'recovery'], 'refresh'],
  [['salvar'], 'save'],
  [['comparar', 'entrada e saida'], 'compare'],
  [['limpar', 'excluir', 'remover'], 'clear'],
  [['encerrar', 'parar', 'interromper'], 'stop'],
  [['iniciar', 'executar', 'testar', 'continuar'], 'play'],
  [['buscar', 'analisar', 'diagnostico'], 'search'],
  [['upload', 'enviar', 'importar'], 'upload'],
  [['colar'], 'paste'],
  [['arquivo', 'abrir'], 'folder'],
  [['pinagen', 'pontos', 'pinos'], 'cpu'],
  [['component'], 'grid'],
  [['usb', 'conecta', 'cabo'], 'usb'],
  [['syslog', 'log', 'captura'], 'log'],
  [['panic', 'crash', 'falha', 'warning', 'observac'], 'warning'],
  [['historico', 'recent', 'sessao', 'clock'], 'clock'],
  [['aparencia', 'tema'], 'palette'],
  [['configurac', 'preferencia', 'ferramenta'], 'settings'],
  [['ajuda', 'suporte', 'resultado'], 'help'],
  [['atalho'], 'keyboard'],
  [['atendimento', 'reparo', 'assistencia'], 'repair'],
  [['aplicativo', 'visao geral', 'inventario'], 'grid'],
  [['aparelho', 'modelo', 'fabricante', 'phone'], 'phone'],
  [['relatorio', 'laudo', 'exportar', 'pdf', 'txt', 'leitura', 'evidencia'], 'report'],
  [['inicio', 'bancada'], 'home'],
]

// "ram" must end a word, so "ramal" or "rampa" do not count as memory.
const ramAtWordEnd = /ram(?![\p{L}\p{N}])/u

function occurs(text: string, word: string): boolean {
  return word === 'ram' ? ramAtWordEnd.test(text) : text.includes(word)
}

export function iconForLabel(label?: string | null): string {
  const text = String(label ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
  for (const [words, icon] of rules) if (words.some((w) => occurs(text, w))) return icon
  return 'report'
}

// Each rule's icon, in rule order.
export const labelRuleIcons: readonly string[] = rules.map(([, icon]) => icon)
