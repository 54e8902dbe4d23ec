// Quality tiers, the starting tier and the governor that moves between them
// by the frame times it is fed.

export type Tier = 0 | 1 | 2

export interface TierSettings {
  scaleCap: number // device pixels per CSS pixel, at most
  shadowMap: number // 0: no soft shadows
  bloom: boolean
  farDust: number
  nearParticles: number
  backgroundSide: number // the background picture's longest side, px
  backgroundRate: number // background redraws per second
  stars: number
  starDust: number
  lensImage: number // 0: the chip is shown directly
}

export const tiers: Record<Tier, TierSettings> = {
  0: { scaleCap: 0.75, shadowMap: 0, bloom: false, farDust: 100, nearParticles: 40, backgroundSide: 640, backgroundRate: 10, stars: 28, starDust: 150, lensImage: 0 },
  1: { scaleCap: 1, shadowMap: 1024, bloom: true, farDust: 240, nearParticles: 90, backgroundSide: 960, backgroundRate: 15, stars: 52, starDust: 260, lensImage: 256 },
  2: { scaleCap: 1.5, shadowMap: 2048, bloom: true, farDust: 500, nearParticles: 160, backgroundSide: 1400, backgroundRate: 24, stars: 84, starDust: 400, lensImage: 512 },
}

export function startTier(logicalProcessors: number | undefined, stageHeight: number): Tier {
  if (!logicalProcessors || logicalProcessors <= 4 || stageHeight < 500) return 1
  return 2
}

// A software rasteriser (no graphics card, or its driver not in use) compiles
// every shader and fills every pixel on the processor the page runs on, with
// no way to compile in the background: the page would freeze for seconds
// while the scene starts. There the scene does not start; the static logo shows.
export const isSoftwareRenderer = (name: string) => /swiftshader|llvmpipe|softpipe|software/i.test(name)

// Device pixels per CSS pixel the scene draws at.
export function renderScale(devicePixelRatio: number, tier: Tier, width: number, height: number): number {
  return Math.min(devicePixelRatio, tiers[tier].scaleCap, 1600 / Math.max(width, 1), 900 / Math.max(height, 1))
}

// The renderer's first pixel ratio, before the tier applies.
export const firstPixelRatio = (devicePixelRatio: number, screenWidth: number) =>
  Math.min(devicePixelRatio, screenWidth <= 600 ? 1.5 : 2)

// Frame times averaged over windows of at least 1 s: a window below 18 ms
// starts a good stretch, any other ends it; a window above 24 ms lowers the
// tier (at most once a second); a good stretch of 15 s, with the last change
// 15 s old, raises it. Times in milliseconds.
export class Governor {
  tier: Tier
  private lastChange: number
  private windowStart: number | null = null
  private sum = 0
  private count = 0
  private goodSince: number | null = null

  constructor(tier: Tier, now: number) {
    this.tier = tier
    this.lastChange = now
  }

  // The motion state changed: the windows start afresh.
  reset(): void {
    this.windowStart = null
    this.sum = 0
    this.count = 0
    this.goodSince = null
  }

  // Answers the new tier when this frame changes it, else null.
  feed(now: number, frameMs: number): Tier | null {
    if (this.windowStart === null) {
      this.windowStart = now
      this.sum = 0
      this.count = 0
    }
    this.sum += frameMs
    this.count += 1
    if (now - this.windowStart < 1000) return null
    const average = this.sum / this.count
    const start = this.windowStart
    this.windowStart = null
    if (average < 18) this.goodSince ??= start
    else this.goodSince = null
    if (average > 24) {
      if (this.tier > 0 && now - this.lastChange >= 1000) return this.change((this.tier - 1) as Tier, now)
      return null
    }
    if (this.goodSince !== null && now - this.goodSince >= 15_000 && now - this.lastChange >= 15_000 && this.tier < 2) {
      const tier = this.change((this.tier + 1) as Tier, now)
      this.goodSince = now
      return tier
    }
    return null
  }

  private change(tier: Tier, now: number): Tier {
    this.tier = tier
    this.lastChange = now
    return tier
  }
}
