// The page's only way to the backend: the bridge that the desktop shell
// defines before any page script runs. What the shell provides:
//
//   globalThis.isVade === true                       presence flag
//   globalThis.__VADE_INTERNALS__ = {
//     invoke(command, args): Promise<unknown>       resolves with the reply's JSON value,
//                                                   rejects with the error's JSON value
//     transformCallback(fn): number                 keeps fn under a numeric id
//     metadata: { currentWindow: { label } }        "main" or "updater"
//   }
//
// Events: `plugin:event|listen` {event, handler: id} answers an event id and
// the shell then calls the kept fn with {event, id, payload};
// `plugin:event|unlisten` {event, eventId} ends it. Window operations are
// `plugin:window|<operation>` {label[, value]}; the shell reports resizing as
// the event "vade://resize".

interface Internals {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>
  transformCallback(fn: (message: unknown) => void): number
  metadata?: { currentWindow?: { label?: unknown } }
}

function internals(): Internals | null {
  const g = globalThis as { isVade?: unknown; __VADE_INTERNALS__?: Internals }
  return g.isVade === true && g.__VADE_INTERNALS__ ? g.__VADE_INTERNALS__ : null
}

// True inside the desktop shell; outside it (a plain browser) nothing is sent.
export function isNative(): boolean {
  return internals() !== null
}

export function windowLabel(): string {
  const label = internals()?.metadata?.currentWindow?.label
  return typeof label === 'string' ? label : ''
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = internals()
  if (!bridge) return Promise.reject('Abra o aplicativo instalado para acessar esta bancada.')
  return bridge.invoke(command, args)
}

export type Unlisten = () => void

// Subscribes to a backend event; the handler receives the payload.
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = internals()
  if (!bridge) return () => {}
  const id = bridge.transformCallback((message) => {
    const m = message as { payload?: unknown } | null
    handler(m && typeof m === 'object' ? m.payload : undefined)
  })
  const eventId = await bridge.invoke('plugin:event|listen', { event, handler: id })
  return () => {
    void bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

const windowCall = (operation: string, extra: Record<string, unknown> = {}) =>
  invoke(`plugin:window|${operation}`, { label: windowLabel(), ...extra })

// The operations of the page's own title bar on its window.
export const currentWindow = {
  isMaximized: async () => (await windowCall('is_maximized')) === true,
  isFullscreen: async () => (await windowCall('is_fullscreen')) === true,
  minimize: () => windowCall('minimize'),
  toggleMaximize: () => windowCall('toggle_maximize'),
  setFullscreen: (value: boolean) => windowCall('set_fullscreen', { value }),
  close: () => windowCall('close'),
  startDragging: () => windowCall('start_dragging'),
  onResized: (handler: () => void) => listen('vade://resize', () => handler()),
}
