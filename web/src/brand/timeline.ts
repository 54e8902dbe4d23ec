// The scene's clock and what each moment of the opening shows. Pure numbers,
// so the whole opening can be checked without drawing it.

export const finalTime = 13 // scene seconds: from here on the scene is in its final state
export const maxStep = 0.25 // the most one animation frame may advance the scene

export const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x)

// Smooth step from 0 at a to 1 at b (3u² − 2u³ of the clamped fraction u).
export function ramp(x: number, a: number, b: number): number {
  const u = clamp01((x - a) / (b - a))
  return u * u * (3 - 2 * u)
}

// The opening holds still from 4 s to 6.4 s: q stops there, then goes on.
export function holdTime(t: number): number {
  if (t <= 4) return t
  if (t <= 6.4) return 4
  return t - 2.4
}

export function advance(t: number, realSeconds: number): number {
  return t + Math.min(Math.max(realSeconds, 0), maxStep)
}

export const startTime = (playIntro: boolean, reduced: boolean) => (playIntro && !reduced ? 0 : finalTime)

export const phaseAt = (t: number): 'intro' | 'final' => (t < finalTime ? 'intro' : 'final')

export interface Moment {
  q: number
  inside: number // board, battery, traces and screen layers shown
  barVisible: boolean
  barY: number // the reading bar's height, in the phone's units (the phone is 6.55 high)
  exploded: number
  focus: number // how far the camera has moved in on the board
  lensShown: number
  lensMove: number
  iris: number
  energy: number // pulses along the traces
  stream: number
  streamProgress: number
  mark: number
  orbit: number
  signature: number
  reread: number // the periodic re-read swell, from q = 10 on
  sweep: number | null // the light sweep across the mark, 0..1 while it crosses
  lensPulse: number // the lens's reading glow, once every 8.5 s of scene time
}

export const phoneHeight = 6.55

export function momentAt(t: number): Moment {
  const q = holdTime(t)
  const s = Math.sin(((q - 10) * Math.PI) / 7)
  const sinceSweep = q - 7
  const cycle = sinceSweep >= 0 ? sinceSweep % 7 : -1
  const pulse = (t % 8.5) / 8.5
  return {
    q,
    inside: ramp(q, 0, 0.8) * (1 - ramp(q, 4.8, 6.4)),
    barVisible: t >= 0.9 && t <= 4,
    barY: 3.38 - 6.86 * clamp01((q - 0.9) / 3.1),
    exploded: ramp(t, 1.15, 2.45) * (1 - ramp(t, 5.1, 6.2)),
    focus: ramp(q, 1.3, 2.1) * (1 - ramp(q, 2.6, 3.6)),
    lensShown: ramp(q, 1.7, 2.5),
    lensMove: ramp(q, 2.25, 3.3),
    iris: ramp(q, 2.05, 3),
    energy: ramp(q, 2.6, 3.5) * (1 - ramp(q, 5.5, 6.4)),
    stream: ramp(q, 4, 4.45) * (1 - ramp(q, 6.25, 7)),
    streamProgress: ramp(q, 4.35, 6.1),
    mark: ramp(q, 5, 6.8),
    orbit: ramp(q, 5.8, 7.25),
    signature: ramp(q, 6.25, 7.2),
    reread: q > 10 && s > 0 ? s ** 8 : 0,
    sweep: cycle >= 0 && cycle < 1.4 ? cycle / 1.4 : null,
    lensPulse: Math.sin(pulse * Math.PI) ** 6,
  }
}
