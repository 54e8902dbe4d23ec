import { hasExactKeys } from '../shared/json'
import { formatNumber } from '../shared/pt-br'

export const updatePhases = [
  'checking',
  'downloading',
  'verifying',
  'launching',
  'recovering',
  'ready',
  'error',
  'unavailable',
  'local_ready',
] as const
export type UpdatePhase = (typeof updatePhases)[number]

export interface UpdateProgress {
  phase: UpdatePhase
  downloaded: number
  total: number
}

export const maxUpdateBytes = 268_435_456

export const initialProgress = (): UpdateProgress => ({ phase: 'checking', downloaded: 0, total: 0 })
export const errorProgress = (): UpdateProgress => ({ phase: 'error', downloaded: 0, total: 0 })

export function parseProgress(value: unknown): UpdateProgress | null {
  if (!hasExactKeys(value, ['phase', 'downloaded', 'total'])) return null
  const { phase, downloaded, total } = value
  if (typeof phase !== 'string' || !(updatePhases as readonly string[]).includes(phase)) return null
  if (!Number.isSafeInteger(downloaded) || !Number.isSafeInteger(total)) return null
  const d = downloaded as number
  const t = total as number
  if (d < 0 || d > t || t > maxUpdateBytes) return null
  if (phase === 'downloading' ? t <= 0 : d !== 0 || t !== 0) return null
  return { phase: phase as UpdatePhase, downloaded: d, total: t }
}

export const phaseTexts: Record<UpdatePhase, { title: string; detail: string }> = {
  checking: { title: 'Preparando sua bancada.', detail: 'Verificando se há uma nova versão do Zuriz Vade.' },
  downloading: {
    title: 'Uma nova versão está chegando.',
    detail: 'Baixando a atualização. O Zuriz Vade abrirá automaticamente.',
  },
  verifying: { title: 'Tudo conferido antes de abrir.', detail: 'Verificando os arquivos da nova versão.' },
  launching: { title: 'Quase pronto.', detail: 'Abrindo o Zuriz Vade.' },
  recovering: {
    title: 'Voltando à versão anterior.',
    detail: 'A nova versão não iniciou. Preparando a versão que já estava instalada.',
  },
  ready: { title: 'Sua bancada está pronta.', detail: 'O Zuriz Vade já está abrindo.' },
  local_ready: { title: 'Sua bancada está pronta.', detail: 'O acesso já está disponível.' },
  error: { title: 'Não foi possível abrir o Vade.', detail: 'Não foi possível concluir a inicialização. Tente novamente.' },
  unavailable: {
    title: 'O executável do Vade está indisponível.',
    detail:
      'Verifique o Histórico de proteção da Segurança do Windows para saber se o arquivo foi bloqueado ou colocado em quarentena.',
  },
}

export const previewDetail = 'Prévia visual. Abra o launcher de desenvolvimento para testar uma atualização real.'
export const progressLabel = 'Progresso da atualização'

export const isTerminal = (p: UpdatePhase) => p === 'ready' || p === 'error' || p === 'unavailable' || p === 'local_ready'
export const isFailedPhase = (p: UpdatePhase) => p === 'error' || p === 'unavailable'
export const showsMeter = (p: UpdatePhase) => !isTerminal(p)

export function percent(p: UpdateProgress): number {
  return Math.floor((p.downloaded * 100) / p.total)
}

export function amounts(p: UpdateProgress): string {
  return `${formatNumber(p.downloaded / 1024 / 1024, 1)} de ${formatNumber(p.total / 1024 / 1024, 1)} MB`
}
