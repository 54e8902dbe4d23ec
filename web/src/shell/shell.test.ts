import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Target } from '../shared/target'
import { DeviceDetector, newDevice, screenFor } from './detect'
import { normaliseSizes, personalKey, readSizes, writeSizes } from './personal'
import { parseFragment, pushRecent, recentLabel, searchRoutes } from './routes'
import { wrapTab } from './layer-dialog'
import { nextTabIndex } from './shell-keys'
import { titlebarKeyAction } from '../shared/titlebar-keys'

describe('routes', () => {
  it.each([
    ['', { path: '/', tab: '' }],
    ['#', { path: '/', tab: '' }],
    ['#/android?tab=hardware', { path: '/android', tab: 'hardware' }],
    ['#/iphone-panic', { path: '/iphone-panic', tab: '' }],
    ['#/nowhere?tab=x', { path: '/', tab: 'x' }],
    ['#/ajuda?x=1', { path: '/ajuda', tab: '' }],
  ])('parseFragment(%j)', (hash, loc) => expect(parseFragment(hash)).toEqual(loc))

  it('keeps the last five recent targets, newest first, without repeats', () => {
    let list: string[] = []
    for (const t of ['/', '/uart', '/android?tab=hardware', '/perfil', '/ajuda', '/configuracoes']) list = pushRecent(list, t)
    expect(list).toEqual(['/configuracoes', '/ajuda', '/perfil', '/android?tab=hardware', '/uart'])
    expect(pushRecent(pushRecent([], '/uart'), '/uart')).toEqual(['/uart'])
    expect(recentLabel('/android?tab=hardware')).toBe('Android')
  })

  it.each([
    ['', 8],
    ['início', 1],
    ['INÍCIO', 1],
    ['inicio', 0],
    ['configura', 1],
    ['configuracoes', 0],
    ['phone', 1],
    ['a', 5],
  ])('search %j finds %i screens', (q, n) => expect(searchRoutes(q)).toHaveLength(n))
})

class MemoryStorage {
  data = new Map<string, string>()
  refuse = false
  getItem(k: string) {
    return this.data.get(k) ?? null
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error('quota')
    this.data.set(k, v)
  }
}

describe('personal sizes', () => {
  it.each([
    [{}, { text: 100, icons: 100 }],
    [{ text: 84, icons: 196 }, { text: 80, icons: 200 }],
    [{ text: 40, icons: 500 }, { text: 80, icons: 200 }],
    [{ text: 165, icons: 75 }, { text: 160, icons: 80 }],
    [{ text: '120', icons: NaN }, { text: 100, icons: 100 }],
    [{ text: 125 }, { text: 130, icons: 100 }],
  ])('normalise %j', (v, out) => expect(normaliseSizes(v)).toEqual(out))

  it.each(['not json', '[1,2]', 'null', '"text"'])('reads unusable stored text %j as empty', (stored) => {
    const s = new MemoryStorage()
    s.data.set(personalKey, stored)
    expect(readSizes(s as unknown as Storage, 'u1')).toEqual({ text: 100, icons: 100 })
  })

  it('merges one user into the stored object and reports a refused write', () => {
    const s = new MemoryStorage()
    s.data.set(personalKey, JSON.stringify({ u2: { text: 150, icons: 120 } }))
    const storage = s as unknown as Storage
    expect(writeSizes(storage, 'u1', { text: 140 })).toBe(true)
    expect(readSizes(storage, 'u1')).toEqual({ text: 140, icons: 100 })
    expect(readSizes(storage, 'u2')).toEqual({ text: 150, icons: 120 })
    s.refuse = true
    expect(writeSizes(storage, 'u1', { icons: 200 })).toBe(false)
    expect(readSizes(storage, 'u1')).toEqual({ text: 140, icons: 100 })
  })
})

const phone = (serial: string, transport = 'adb'): Target => ({ serial, transport, transport_id: 1, label: serial, state: 'device' })

describe('device detection', () => {
  it('picks the first unknown device, Android first', () => {
    const r = newDevice(new Set(['adb:A']), [phone('A'), phone('B')], [phone('C', 'iphone')])
    expect(r.device?.serial).toBe('B')
    expect([...r.keys]).toEqual(['adb:A', 'adb:B', 'iphone:C'])
    expect(screenFor(phone('x', 'fastboot'))).toBe('/android')
    expect(screenFor(phone('x', 'dfu'))).toBe('/iphone-panic')
  })

  describe('over time', () => {
    let android: Target[]
    let restore: unknown
    let found: string[]
    let requests: string[]
    let detector: DeviceDetector
    beforeEach(() => {
      vi.useFakeTimers()
      android = [phone('A')]
      restore = null
      found = []
      requests = []
      detector = new DeviceDetector({
        request: async (r) => {
          requests.push(String(r.operation))
          if (r.operation === 'restore_state') return restore
          if (r.operation === 'android_devices') return android
          throw new Error('Nenhum iPhone.')
        },
        active: () => true,
        hidden: () => false,
        found: (t) => found.push(t.serial),
      })
    })
    afterEach(() => {
      detector.switchOff()
      vi.useRealTimers()
    })

    it('reports a connected phone at once, not again while it stays, and again after replugging', async () => {
      detector.switchOn()
      await vi.advanceTimersByTimeAsync(0)
      expect(found).toEqual(['A'])
      await vi.advanceTimersByTimeAsync(10_000)
      expect(found).toEqual(['A'])
      android = []
      await vi.advanceTimersByTimeAsync(10_000)
      android = [phone('A')]
      await vi.advanceTimersByTimeAsync(10_000)
      expect(found).toEqual(['A', 'A'])
    })

    it('asks for no device list while a restore runs', async () => {
      restore = { phase: 'running' }
      detector.switchOn()
      await vi.advanceTimersByTimeAsync(10_000)
      expect(requests).toEqual(['restore_state', 'restore_state'])
      expect(found).toEqual([])
    })
  })
})

const key = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean; repeat: boolean; defaultPrevented: boolean }> = {}) => ({
  key,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  repeat: false,
  defaultPrevented: false,
  ...mods,
})

describe('keys', () => {
  it.each([
    ['F11', false, false, {}, 'fullscreen'],
    ['F11', false, false, { ctrlKey: true }, null],
    ['F11', false, false, { repeat: true }, null],
    ['F11', false, false, { defaultPrevented: true }, null],
    ['Escape', true, false, {}, 'fullscreen'],
    ['Escape', true, true, {}, null],
    ['Escape', false, false, {}, null],
  ])('title bar: %s (fullscreen %s, dialog %s, %j)', (k, fs, dialog, mods, out) => {
    expect(titlebarKeyAction(key(k, mods), fs, dialog)).toBe(out)
  })

  it.each([
    ['ArrowRight', 2, 0],
    ['ArrowLeft', 0, 2],
    ['Home', 1, 0],
    ['End', 0, 2],
    ['Enter', 0, null],
  ])('tab list: %s from %i', (k, at, next) => expect(nextTabIndex(k, at, 3)).toBe(next))

  // A dialog's Tab goes round its own stops: only the ends wrap, and a focus
  // on none of them comes back to the first (or, going back, the last).
  it.each([
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, false, null],
    [1, 3, true, null],
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 1, false, 0],
    [-1, 0, false, null],
  ])('dialog Tab from %i of %i (back %s)', (at, count, back, next) => expect(wrapTab(at, count, back)).toBe(next))
})
