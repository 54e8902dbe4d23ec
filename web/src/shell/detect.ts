// Automatic device detection: while switched on, checks the device lists
// every 10 s and reports a device that was not there at the previous check.
import { asRecord } from '../shared/json'
import type { Target } from '../shared/target'

export const detectInterval = 10_000

export type Request = (request: Record<string, unknown>) => Promise<unknown>

function targets(reply: unknown): Target[] {
  return Array.isArray(reply) ? (reply.filter((t) => typeof asRecord(t).serial === 'string') as Target[]) : []
}

const keyOf = (t: Target) => `${t.transport}:${t.serial}`

// The first device (Android list first) whose key was not known, and the keys now listed.
export function newDevice(known: ReadonlySet<string>, android: Target[], iphone: Target[]) {
  const all = [...android, ...iphone]
  return { device: all.find((t) => !known.has(keyOf(t))) ?? null, keys: new Set(all.map(keyOf)) }
}

export const screenFor = (t: Target) => (t.transport === 'adb' || t.transport === 'fastboot' ? '/android' : '/iphone-panic')

export interface DetectorHooks {
  request: Request
  // The frame is there, the status is ready and auto_open is on.
  active(): boolean
  hidden(): boolean
  found(target: Target): void
}

export class DeviceDetector {
  private known = new Set<string>()
  private timer: ReturnType<typeof setInterval> | null = null
  private running = false
  constructor(private hooks: DetectorHooks) {}

  // Called when auto_open turns on (or the settings load with it on).
  switchOn(): void {
    this.switchOff()
    this.timer = setInterval(() => void this.check(), detectInterval)
    void this.check()
  }

  switchOff(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
    this.known = new Set()
  }

  async check(): Promise<void> {
    if (this.running || !this.hooks.active() || this.hooks.hidden()) return
    this.running = true
    try {
      const restore = asRecord(await this.hooks.request({ operation: 'restore_state' }))
      if (restore.phase === 'running') return
      const [android, iphone] = await Promise.all([
        this.hooks.request({ operation: 'android_devices' }).then(targets, () => []),
        this.hooks.request({ operation: 'iphone_devices' }).then(targets, () => []),
      ])
      if (!this.hooks.active()) return
      const { device, keys } = newDevice(this.known, android, iphone)
      this.known = keys
      if (device) this.hooks.found(device)
    } catch {
      // A failed check changes nothing; the next one comes in 10 s.
    } finally {
      this.running = false
    }
  }
}
