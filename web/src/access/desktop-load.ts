import { invoke, isNative } from '../shared/bridge'
import { type DesktopInfo, isDesktopInfo } from '../shared/desktop-info'

export type DesktopLoad =
  | { kind: 'loading' }
  | { kind: 'web_preview' }
  | { kind: 'ready'; info: DesktopInfo }
  | { kind: 'error' }

export const bootstrapTimeout = 8_000

// Asks the shell for its version and platform, giving up after 8 s.
export async function loadDesktopInfo(): Promise<DesktopLoad> {
  if (!isNative()) return { kind: 'web_preview' }
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('timeout')), bootstrapTimeout)
  })
  try {
    const reply = await Promise.race([invoke('desktop_bootstrap'), timeout])
    if (!isDesktopInfo(reply)) return { kind: 'error' }
    return { kind: 'ready', info: { version: reply.version, platform: reply.platform } }
  } catch {
    return { kind: 'error' }
  } finally {
    clearTimeout(timer)
  }
}
