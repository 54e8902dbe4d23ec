// App triage: the search, filters and sorts of the analysed apps, the time
// texts, the icon check and the batch's stop rule.
import { asList, asNumber, asRecord, asString } from '../../shared/json'

type Obj = Record<string, unknown>

export const appsOf = (analysis: unknown): Obj[] => asList(asRecord(analysis).apps).map((a) => asRecord(a))
export const userIdOf = (analysis: unknown): number | null => asNumber(asRecord(analysis).userId)

export const packageOf = (app: Obj) => asString(app.packageName)
export const nameOf = (app: Obj) => (typeof app.label === 'string' && app.label !== '' ? app.label : packageOf(app))

export const filters: readonly [string, string][] = [
  ['all', 'Todos'],
  ['review', 'Revisar'],
  ['disguised', 'Nome disfarçado'],
  ['user', 'Usuário'],
  ['system', 'Sistema'],
  ['disabled', 'Desativados'],
  ['overlay', 'Sobreposição'],
  ['hidden', 'Sem ícone de abertura'],
  ['boot', 'Iniciam com o aparelho'],
  ['installer', 'Podem instalar aplicativos'],
]
export const sorts: readonly [string, string][] = [
  ['name', 'Nome'],
  ['risk', 'Sinais de revisão'],
  ['used', 'Abertos por último'],
]

const isSystem = (a: Obj) => a.system === true || a.isSystem === true
const jsonHas = (a: Obj, word: string) => JSON.stringify(a).toLowerCase().includes(word)

export function passes(app: Obj, filter: string): boolean {
  switch (filter) {
    case 'review':
      return (Array.isArray(app.signals) && app.signals.length > 0) || app.status === 'warning' || app.status === 'error' || app.review === true || (typeof app.score === 'number' && app.score > 0)
    case 'disguised':
      return app.disguised === true
    case 'user':
      return !isSystem(app)
    case 'system':
      return isSystem(app)
    case 'disabled':
      return app.enabled === false || app.disabled === true
    case 'overlay':
      return app.overlay === true || jsonHas(app, 'system_alert_window')
    case 'hidden':
      return app.hiddenIcon === true || app.launcher === false || app.agentLauncher === false
    case 'boot':
      return app.bootStart === true || app.agentBootStart === true
    case 'installer':
      return app.canInstall === true || jsonHas(app, 'request_install_packages')
    default:
      return true
  }
}

const lastUsePattern = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):\d{2}$/
const lastUseAt = (app: Obj) => {
  const at = asRecord(app.lastUsed).at
  return typeof at === 'string' && lastUsePattern.test(at) ? at : ''
}

export function lastUseText(app: Obj): string {
  const m = lastUsePattern.exec(lastUseAt(app))
  return m ? `Aberto por último: ${m[3]}/${m[2]}/${m[1]} às ${m[4]}:${m[5]}` : 'Sem registro de quando foi aberto'
}

export function lastReadingText(collectedAt: unknown): string {
  if (typeof collectedAt !== 'string' || collectedAt === '') return ''
  const d = new Date(collectedAt)
  if (Number.isNaN(d.getTime())) return ''
  return `Última leitura: ${d.toLocaleDateString('pt-BR')} às ${d.toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit', hour12: false })}`
}

const collator = new Intl.Collator('pt-BR')
const signalCount = (a: Obj) => (Array.isArray(a.signals) ? a.signals.length : 0)

export function visibleApps(apps: readonly Obj[], search: string, filter: string, sort: string): Obj[] {
  const needle = search.toLocaleLowerCase('pt-BR')
  const shown = apps.filter(
    (a) => `${asString(a.packageName)} ${asString(a.label)}`.toLocaleLowerCase('pt-BR').includes(needle) && passes(a, filter),
  )
  const byName = (a: Obj, b: Obj) => collator.compare(nameOf(a), nameOf(b))
  const order =
    sort === 'used'
      ? (a: Obj, b: Obj) => {
          const ua = lastUseAt(a)
          const ub = lastUseAt(b)
          if (ua !== ub) return ua === '' ? 1 : ub === '' ? -1 : ua < ub ? 1 : -1
          return byName(a, b)
        }
      : sort === 'risk'
        ? (a: Obj, b: Obj) => signalCount(b) - signalCount(a) || byName(a, b)
        : byName
  return shown.sort(order)
}

export const singleActions: readonly [string, string][] = [
  ['details', 'Abrir no Android'],
  ['force_stop', 'Forçar parada'],
  ['disable', 'Desativar'],
  ['enable', 'Reativar'],
  ['uninstall', 'Desinstalar deste perfil'],
  ['deny_overlay', 'Retirar sobreposição'],
  ['deny_install', 'Bloquear instalações'],
]
export const allowedWhenProtected: readonly string[] = ['details', 'enable']
export const batchActions: readonly [string, string][] = [
  ['disable', 'Desativar'],
  ['enable', 'Reativar'],
  ['force_stop', 'Forçar parada'],
  ['deny_overlay', 'Retirar sobreposição'],
  ['deny_install', 'Bloquear instalação de apps'],
]
export const permissions: readonly string[] = [
  'CAMERA',
  'RECORD_AUDIO',
  'ACCESS_FINE_LOCATION',
  'READ_CONTACTS',
  'READ_SMS',
  'READ_CALL_LOG',
  'READ_PHONE_STATE',
  'POST_NOTIFICATIONS',
]

// A batch goes on after a failure, except when the technician declined or
// the phone's profile changed under it.
export const stopsBatch = (failure: string) => failure.includes('cancelada') || failure.includes('perfil')

export const isProtected = (app: Obj) => typeof app.protectedReason === 'string' && app.protectedReason !== ''

const maxIconChars = 150_030
const iconPrefix = 'data:image/png;base64,'
const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

// Only a 96 by 96 PNG given as a data URL is drawn; anything else from the
// phone falls back to the generic icon.
export function usableIcon(icon: unknown): boolean {
  if (typeof icon !== 'string' || icon.length > maxIconChars || !icon.startsWith(iconPrefix)) return false
  const body = icon.slice(iconPrefix.length)
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(body)) return false
  let raw: string
  try {
    raw = atob(body)
  } catch {
    return false
  }
  if (raw.length <= 24) return false
  const byte = (i: number) => raw.charCodeAt(i)
  if (pngSignature.some((b, i) => byte(i) !== b)) return false
  if (raw.slice(12, 16) !== 'IHDR') return false
  const u32 = (i: number) => ((byte(i) << 24) | (byte(i + 1) << 16) | (byte(i + 2) << 8) | byte(i + 3)) >>> 0
  return u32(16) === 96 && u32(20) === 96
}
