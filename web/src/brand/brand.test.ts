import { describe, expect, it } from 'vitest'
import { cameraFrame, motionState, signatureLayout } from './layout'
import { firstPixelRatio, Governor, isSoftwareRenderer, renderScale, startTier, tiers } from './quality'
import { lcg, seeds } from './random'
import { advance, holdTime, momentAt, phaseAt, ramp, startTime } from './timeline'

describe('seeded pictures', () => {
  it('draws the same numbers for a seed, in [0, 1)', () => {
    // 1664525 · 18467 + 1013904223 mod 2^32, over 2^32
    expect(lcg(seeds.background)()).toBeCloseTo(((1664525 * 18467 + 1013904223) % 2 ** 32) / 2 ** 32, 12)
    const a = lcg(seeds.board)
    const b = lcg(seeds.board)
    const xs = Array.from({ length: 1000 }, () => a())
    expect(xs).toEqual(Array.from({ length: 1000 }, () => b()))
    expect(xs.every((x) => x >= 0 && x < 1)).toBe(true)
    // The state wraps at 32 bits: a large state keeps giving exact results.
    const c = lcg(0xffffffff)
    expect(c()).toBe(((0xffffffff * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32)
  })
})

describe('timeline', () => {
  it.each([
    [0, 0, 1, 0],
    [1, 0, 1, 1],
    [0.5, 0, 1, 0.5],
    [0.25, 0, 1, 0.15625],
    [-3, 0, 1, 0],
    [9, 0, 1, 1],
    [5.9, 5, 6.8, 0.5],
  ])('ramp(%f, %f, %f) = %f', (x, a, b, want) => expect(ramp(x, a, b)).toBeCloseTo(want, 10))

  it.each([
    [0, 0],
    [3, 3],
    [4, 4],
    [5.2, 4],
    [6.4, 4],
    [7, 4.6],
    [13, 10.6],
  ])('holds the opening still from 4 s to 6.4 s: q(%f) = %f', (t, q) => expect(holdTime(t)).toBeCloseTo(q, 10))

  it('advances by the real time, at most 0.25 s a frame, never backwards', () => {
    expect(advance(1, 0.016)).toBeCloseTo(1.016)
    expect(advance(1, 5)).toBe(1.25)
    expect(advance(1, -1)).toBe(1)
  })

  it('starts at the final state unless the opening plays with motion', () => {
    expect(startTime(true, false)).toBe(0)
    expect(startTime(true, true)).toBe(13)
    expect(startTime(false, false)).toBe(13)
    expect(phaseAt(12.99)).toBe('intro')
    expect(phaseAt(13)).toBe('final')
  })

  it('shows each part of the opening in its order', () => {
    const at = (t: number) => momentAt(t)
    expect(at(0).inside).toBe(0)
    expect(at(0.8).inside).toBe(1)
    // The bar sweeps from the top of the phone to its bottom between 0.9 s and 4 s.
    expect(at(0.5).barVisible).toBe(false)
    expect(at(0.9).barY).toBeCloseTo(3.38)
    expect(at(4).barY).toBeCloseTo(3.38 - 6.86)
    expect(at(4.2).barVisible).toBe(false)
    // The exploded view follows the scene time, not the held q.
    expect(at(5).exploded).toBeCloseTo(1)
    expect(at(6.2).exploded).toBeCloseTo(0)
    expect(at(2.1).focus).toBeCloseTo(1)
    expect(at(3.3).lensMove).toBeCloseTo(1)
    expect(at(3).iris).toBeCloseTo(1)
    // Circuit energy fades out once q passes 6.4 (t = 8.8).
    expect(at(3.5).energy).toBeCloseTo(1)
    expect(at(8.8).energy).toBeCloseTo(0)
    // Stream, mark, ring and signature come in after the hold.
    expect(at(6.4).stream).toBeCloseTo(ramp(4, 4, 4.45))
    expect(at(9.2).mark).toBeCloseTo(1)
    expect(at(9.65).orbit).toBeCloseTo(1)
    expect(at(9.6).signature).toBeCloseTo(1)
    expect(at(13).inside).toBe(0)
  })

  it('re-reads every 14 s from q = 10 and sweeps the mark every 7 s from q = 7', () => {
    expect(momentAt(12.4).reread).toBe(0) // q = 10
    expect(momentAt(12.4 + 3.5).reread).toBeCloseTo(1) // sine peaks at q = 13.5
    expect(momentAt(12.4 + 10).reread).toBe(0) // negative half
    expect(momentAt(12.4 + 14 + 3.5).reread).toBeCloseTo(1)
    expect(momentAt(9.3).sweep).toBeNull() // q = 6.9
    expect(momentAt(9.4 + 0.7).sweep).toBeCloseTo(0.5)
    expect(momentAt(9.4 + 1.5).sweep).toBeNull()
    expect(momentAt(9.4 + 7.7).sweep).toBeCloseTo(0.5)
  })
})

describe('quality tiers', () => {
  it.each([
    [undefined, 800, 1],
    [4, 800, 1],
    [8, 800, 2],
    [8, 499, 1],
    [16, 500, 2],
  ])('with %s processors and a stage %i px high starts at tier %i', (cores, height, tier) =>
    expect(startTier(cores, height)).toBe(tier))

  it.each([
    // dpr, tier, w, h
    [2, 2, 800, 400, 1.5],
    [2, 1, 800, 400, 1],
    [2, 0, 800, 400, 0.75],
    [2, 2, 2000, 400, 0.8], // 1600 / 2000
    [2, 2, 800, 1200, 0.75], // 900 / 1200
    [1, 2, 800, 400, 1],
  ])('draws at dpr %f, tier %i, %i×%i: %f', (dpr, tier, w, h, want) =>
    expect(renderScale(dpr, tier as 0 | 1 | 2, w, h)).toBeCloseTo(want))

  it('caps the first pixel ratio by screen width, and names software rasterisers', () => {
    expect(firstPixelRatio(3, 600)).toBe(1.5)
    expect(firstPixelRatio(3, 601)).toBe(2)
    expect(firstPixelRatio(1, 1920)).toBe(1)
    expect(tiers[0].bloom).toBe(false)
    expect(tiers[0].shadowMap).toBe(0)
    expect(isSoftwareRenderer('ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)')).toBe(true)
    expect(isSoftwareRenderer('llvmpipe (LLVM 15.0.6, 256 bits)')).toBe(true)
    expect(isSoftwareRenderer('Mesa Intel(R) UHD Graphics 620 (KBL GT2)')).toBe(false)
  })
})

// Feeds frames of `ms` each for `seconds`, from `from`; answers the changes seen.
function run(g: Governor, from: number, seconds: number, ms: number) {
  const changes: [number, number][] = []
  let now = from
  while (now < from + seconds * 1000) {
    now += ms
    const t = g.feed(now, ms)
    if (t !== null) changes.push([now, t])
  }
  return { changes, now }
}

describe('quality governor', () => {
  it('drops a tier after a slow second, then at most once a second', () => {
    const g = new Governor(2, 0)
    const { changes } = run(g, 0, 3.2, 40)
    expect(changes.map(([, t]) => t)).toEqual([1, 0])
    expect(changes[1][0] - changes[0][0]).toBeGreaterThanOrEqual(1000)
    expect(g.tier).toBe(0)
  })

  it('holds between 18 and 24 ms and never goes below 0', () => {
    const g = new Governor(1, 0)
    expect(run(g, 0, 20, 20).changes).toEqual([])
    const low = new Governor(0, 0)
    expect(run(low, 0, 5, 50).changes).toEqual([])
  })

  it('raises a tier after a good stretch of 15 s, once the last change is 15 s old', () => {
    const g = new Governor(0, 0)
    const first = run(g, 0, 14.5, 10)
    expect(first.changes).toEqual([])
    const second = run(g, first.now, 2, 10)
    expect(second.changes.map(([, t]) => t)).toEqual([1])
    // The next raise needs a new stretch of 15 s.
    const third = run(g, second.now, 13, 10)
    expect(third.changes).toEqual([])
    expect(run(g, third.now, 2, 10).changes.map(([, t]) => t)).toEqual([2])
    expect(run(g, third.now + 2000, 40, 10).changes).toEqual([])
  })

  it('a slow window ends the good stretch, and a reset starts the windows afresh', () => {
    const g = new Governor(0, 0)
    let { now } = run(g, 0, 10, 10)
    now = run(g, now, 1.1, 20).now // one middling window ends the stretch
    expect(run(g, now, 10, 10).changes).toEqual([])
    const h = new Governor(2, 0)
    run(h, 0, 0.9, 40)
    h.reset() // the slow part before the reset is forgotten
    expect(run(h, 1000, 0.9, 10).changes).toEqual([])
    expect(h.tier).toBe(2)
  })
})

describe('layout', () => {
  it.each([
    [1000, 500],
    [400, 300],
    [1600, 280],
  ])('places the signature and frames the phone above it on %i×%i', (w, h) => {
    const s = signatureLayout(w, h)
    expect(s.word).toBeCloseTo(Math.min(0.122 * w, 0.105 * h))
    expect(s.second).toBeCloseTo(0.34 * s.word)
    expect(s.motto).toBeGreaterThanOrEqual(8)
    expect(s.bottom).toBeCloseTo(Math.max(25, 0.055 * h))
    const f = cameraFrame(w, h)
    expect(f.areaTop).toBeCloseTo(Math.max(20, 0.045 * h))
    expect(f.areaBottom).toBeLessThanOrEqual(Math.max(f.areaTop + 40, s.top))
    // The phone's height fits in the area's share of the view, its width in the view.
    const visible = 2 * f.distance * Math.tan((17.5 * Math.PI) / 180)
    expect(6.55).toBeLessThanOrEqual((visible * (f.areaBottom - f.areaTop)) / h + 1e-9)
    expect(3.2).toBeLessThanOrEqual(visible * (w / h) + 1e-9)
  })

  it.each([
    [true, true, true, 'reduced'],
    [false, true, true, 'paused'],
    [false, false, true, 'hidden'],
    [false, false, false, 'running'],
  ])('motion with reduced %s, paused %s, hidden %s is %s', (reduced, paused, hidden, want) =>
    expect(motionState(reduced, paused, hidden)).toBe(want))
})
