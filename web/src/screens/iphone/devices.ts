import { stateWord } from '../../shared/device-words'
import { asRecord } from '../../shared/json'
import { count } from '../../shared/pt-br'
import type { Target } from '../../shared/target'

export const noIphoneFound = 'Nenhum iPhone encontrado. Confira o cabo, desbloqueie e confirme a confiança no computador.'
export const iphoneTransports = ['iphone', 'recovery', 'dfu']

export const targetKey = (t: Target) => `${t.serial}:${t.transport}`
export const targetOption = (t: Target) => `${t.label} · ${t.serial} · ${stateWord(t.state)}`
// Reads need a booted, trusting phone; Recovery and DFU only restore.
export const canRead = (t: Target | null) => t !== null && t.transport === 'iphone'

export function targetsFrom(reply: unknown): Target[] {
  return Array.isArray(reply) ? (reply.filter((t) => typeof asRecord(t).serial === 'string') as Target[]) : []
}

// The key to keep after a refresh: the old one while its row is still there,
// the only row when there is one, else nothing.
export function keptSelection(list: readonly Target[], key: string): string {
  if (list.length === 1) return targetKey(list[0])
  return list.some((t) => targetKey(t) === key) ? key : ''
}

export function withAutoTarget(list: readonly Target[], auto: Target | null): Target[] {
  if (!auto || !iphoneTransports.includes(auto.transport)) return [...list]
  return [auto, ...list.filter((t) => t.serial !== auto.serial)]
}

export interface LogFile {
  name: string
  text: string
}

export function filesFrom(reply: unknown): LogFile[] {
  const files = asRecord(reply).files
  if (!Array.isArray(files)) return []
  return files.map((f) => {
    const r = asRecord(f)
    return { name: String(r.name ?? ''), text: typeof r.text === 'string' ? r.text : String(r.text ?? '') }
  })
}

export function panicReadMessage(reply: unknown, copied: number): string {
  const r = asRecord(reply)
  if (r.limited === true) return `A coleta encontrou ${String(r.found ?? copied)} registros. Foram abertos ${copied} dentro dos limites de leitura.`
  return `${count(copied, 'registro de panic copiado', 'registros de panic copiados')}. Os arquivos foram mantidos no iPhone.`
}

export function crashReadMessage(reply: unknown): string {
  const found = asRecord(reply).found
  const counted =
    typeof found === 'number' ? count(found, 'registro encontrado', 'registros encontrados') : `${typeof found === 'string' ? found : '0'} registros encontrados`
  return `${counted}. Escolha o arquivo para analisar.`
}
