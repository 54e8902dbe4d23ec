// The sign-in session controller: the pages' only view of the sign-in state.
// The backend sends no sign-in event, so the controller polls on a schedule
// that depends on the status, and drops every reply a newer call overtook.
import { reactive } from 'vue'
import { invoke, isNative } from '../shared/bridge'
import { type AuthSnapshot, failed, parseSnapshot, signedOut } from './snapshot'

export interface AuthSession {
  state: AuthSnapshot
  busy: boolean
  readonly native: boolean
  retry(): void
  start(remember: boolean): void
  cancel(): void
  reopen(): void
  logout(): void
  dispose(): void
}

export const pendingDelay = 600
export const readyDelay = 15_000
export const reconnectDelays = [2_000, 5_000, 10_000, 30_000]
export const focusInterval = 5_000

export function pollDelay(snapshot: AuthSnapshot, reconnectCount: number): number | null {
  switch (snapshot.status) {
    case 'pending':
      return pendingDelay
    case 'ready':
      return readyDelay
    case 'reconnecting':
      return reconnectDelays[Math.min(Math.max(reconnectCount, 1), reconnectDelays.length) - 1]
    default:
      return null
  }
}

// `events` is where the window's focus and the browser's online event arrive.
export function createAuthSession(events: EventTarget = window): AuthSession {
  const native = isNative()
  let generation = 0
  let statusInFlight: number | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let disposed = false
  let reconnectCount = 0
  let lastFocusCheck = 0

  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  const schedule = () => {
    stopTimer()
    if (!native || disposed) return
    const delay = pollDelay(session.state, reconnectCount)
    if (delay === null) return
    timer = setTimeout(() => {
      timer = null
      void call('auth_status', { force: false }, false)
    }, delay)
  }

  async function call(command: string, args: Record<string, unknown>, markBusy: boolean) {
    const isStatus = command === 'auth_status'
    if (!isStatus && session.busy) return
    if (isStatus && statusInFlight !== null) return
    const mine = ++generation
    statusInFlight = isStatus ? mine : null
    stopTimer()
    if (markBusy) session.busy = true

    let result: AuthSnapshot
    if (!native) {
      result = signedOut()
    } else {
      try {
        result = parseSnapshot(await invoke(command, args)) ?? failed('INVALID_RESPONSE')
      } catch {
        result = failed('NETWORK')
      }
    }

    const current = mine === generation && !disposed
    if (current) {
      if (isStatus && result.status === 'error' && result.error === 'NETWORK') {
        const previous = session.state
        const keep = previous.status === 'ready' || previous.status === 'reconnecting'
        result = { status: 'reconnecting', user: keep ? previous.user : null, error: 'NETWORK' }
      }
      session.state = result
      reconnectCount = result.status === 'reconnecting' ? reconnectCount + 1 : 0
    }
    if (statusInFlight === mine) statusInFlight = null
    if (current) {
      session.busy = false
      schedule()
    }
  }

  const onFocus = () => {
    const { status } = session.state
    if (session.busy || (status !== 'ready' && status !== 'reconnecting')) return
    const now = Date.now()
    if (now - lastFocusCheck < focusInterval) return
    lastFocusCheck = now
    void call('auth_status', { force: true }, false)
  }

  const onOnline = () => {
    if (!session.busy && session.state.status === 'reconnecting') session.retry()
  }

  const session: AuthSession = reactive({
    state: signedOut(),
    busy: true,
    native,
    retry: () => void call('auth_status', { force: true }, true),
    start: (remember: boolean) => void call('auth_start', { remember }, true),
    cancel: () => void call('auth_cancel', {}, true),
    reopen: () => void call('auth_reopen', {}, true),
    logout: () => void call('auth_logout', {}, true),
    dispose: () => {
      disposed = true
      generation++
      stopTimer()
      events.removeEventListener('focus', onFocus)
      events.removeEventListener('online', onOnline)
    },
  })

  events.addEventListener('focus', onFocus)
  events.addEventListener('online', onOnline)
  void call('auth_status', { force: false }, true)
  return session
}
