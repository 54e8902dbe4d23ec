// The scene's generated pictures, drawn on 2D canvases from fixed seeds.
// Only the scene's own modules import this.
import { lcg, seeds } from './random'
import type { TierSettings } from './quality'

function canvas2d(w: number, h: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas')
  c.width = Math.max(1, Math.round(w))
  c.height = Math.max(1, Math.round(h))
  const ctx = c.getContext('2d')
  if (!ctx) throw new Error('no 2D context')
  return [c, ctx]
}

// Dark teal board with 145 random traces and 32 component marks.
export function boardPicture(): HTMLCanvasElement {
  const [c, g] = canvas2d(512, 1024)
  const rnd = lcg(seeds.board)
  g.fillStyle = '#062a2c'
  g.fillRect(0, 0, 512, 1024)
  g.lineCap = 'round'
  for (let i = 0; i < 145; i++) {
    let x = rnd() * 512
    let y = rnd() * 1024
    g.strokeStyle = `rgba(${60 + rnd() * 60 | 0}, ${170 + rnd() * 60 | 0}, ${150 + rnd() * 50 | 0}, ${0.25 + rnd() * 0.4})`
    g.lineWidth = 1 + rnd() * 2.5
    g.beginPath()
    g.moveTo(x, y)
    for (let k = 0; k < 3; k++) {
      if (rnd() < 0.5) x += (rnd() - 0.5) * 160
      else y += (rnd() - 0.5) * 160
      g.lineTo(x, y)
    }
    g.stroke()
    g.fillStyle = '#b8c76a'
    g.beginPath()
    g.arc(x, y, 2.5, 0, Math.PI * 2)
    g.fill()
  }
  g.font = 'bold 13px monospace'
  for (let i = 0; i < 32; i++) {
    const x = 20 + rnd() * 460
    const y = 20 + rnd() * 980
    g.fillStyle = 'rgba(20, 20, 24, 0.9)'
    g.fillRect(x, y, 26, 12)
    g.fillStyle = 'rgba(220, 235, 230, 0.75)'
    g.fillText(`${i % 2 === 0 ? 'R' : 'C'}${201 + i}`, x, y + 26)
  }
  return c
}

export function batteryPicture(): HTMLCanvasElement {
  const [c, g] = canvas2d(512, 768)
  const grad = g.createLinearGradient(0, 0, 0, 768)
  grad.addColorStop(0, '#1b2433')
  grad.addColorStop(1, '#0c121c')
  g.fillStyle = grad
  g.fillRect(0, 0, 512, 768)
  g.fillStyle = '#e8eef7'
  g.textAlign = 'center'
  g.font = 'bold 64px sans-serif'
  g.fillText('Li-ion', 256, 150)
  g.font = '600 34px sans-serif'
  g.fillText('MOBILE POWER', 256, 205)
  // The battery symbol.
  g.strokeStyle = '#7fd4ff'
  g.lineWidth = 8
  g.strokeRect(176, 270, 160, 80)
  g.fillStyle = '#7fd4ff'
  g.fillRect(336, 295, 16, 30)
  g.fillRect(190, 284, 90, 52)
  g.fillStyle = '#c5d0de'
  g.font = '28px sans-serif'
  g.fillText('RECHARGEABLE BATTERY', 256, 430)
  g.fillText('INTERNAL MODULE', 256, 470)
  g.font = 'bold 56px sans-serif'
  g.fillText('+', 80, 700)
  g.fillText('−', 432, 700)
  const rnd = lcg(seeds.board + 1)
  for (let x = 150; x < 362; ) {
    const w = 2 + Math.floor(rnd() * 6)
    g.fillRect(x, 560, w, 70)
    x += w + 2 + Math.floor(rnd() * 5)
  }
  return c
}

// Fine horizontal grain for the brand mark's metal.
export function brushedMetalPicture(): HTMLCanvasElement {
  const [c, g] = canvas2d(256, 256)
  const rnd = lcg(seeds.brushedMetal)
  g.fillStyle = '#9aa6b4'
  g.fillRect(0, 0, 256, 256)
  for (let i = 0; i < 900; i++) {
    const v = 120 + rnd() * 120
    g.strokeStyle = `rgba(${v | 0}, ${v + 8 | 0}, ${v + 18 | 0}, 0.35)`
    g.lineWidth = 0.5 + rnd()
    const y = rnd() * 256
    const x = rnd() * 256
    g.beginPath()
    g.moveTo(x - 80, y)
    g.lineTo(x + 80, y + (rnd() - 0.5) * 2)
    g.stroke()
  }
  return c
}

// A chip's top: its label lines and an orientation dot.
export function chipPicture(lines: string[]): HTMLCanvasElement {
  const [c, g] = canvas2d(256, 256)
  g.fillStyle = '#15181d'
  g.fillRect(0, 0, 256, 256)
  g.fillStyle = '#c9d3de'
  g.textAlign = 'center'
  lines.forEach((line, i) => {
    g.font = i === 0 ? 'bold 44px sans-serif' : '24px sans-serif'
    g.fillText(line, 128, 118 + i * 44)
  })
  g.beginPath()
  g.arc(28, 28, 9, 0, Math.PI * 2)
  g.fill()
  return c
}

interface Star {
  x: number
  y: number
  depth: number
  phase: number
}

interface Trace {
  points: [number, number][]
}

// The background: a static layer drawn once per size and tier, and a moving
// layer over it redrawn at the tier's rate.
export class Background {
  readonly canvas: HTMLCanvasElement
  private readonly g: CanvasRenderingContext2D
  private readonly still: HTMLCanvasElement
  private readonly stars: Star[] = []
  private readonly traces: Trace[] = []
  private readonly dust: [number, number][] = []
  private readonly galaxies: { x: number; y: number; r: number; sprite: HTMLCanvasElement }[] = []
  private pointer = { x: 0, y: 0 }

  constructor(stageW: number, stageH: number, tier: TierSettings) {
    const scale = tier.backgroundSide / Math.max(stageW, stageH, 1)
    const w = Math.max(2, Math.round(stageW * Math.min(scale, 1)))
    const h = Math.max(2, Math.round(stageH * Math.min(scale, 1)))
    ;[this.canvas, this.g] = canvas2d(w, h)
    let sg: CanvasRenderingContext2D
    ;[this.still, sg] = canvas2d(w, h)
    const rnd = lcg(seeds.background)
    const grad = sg.createLinearGradient(0, 0, 0, h)
    grad.addColorStop(0, '#030812')
    grad.addColorStop(1, '#01040a')
    sg.fillStyle = grad
    sg.fillRect(0, 0, w, h)
    const glow = sg.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.max(w, h) / 2)
    glow.addColorStop(0, 'rgba(40, 110, 220, 0.14)')
    glow.addColorStop(1, 'rgba(40, 110, 220, 0)')
    sg.fillStyle = glow
    sg.fillRect(0, 0, w, h)
    const cell = Math.max(19, w / 32)
    sg.strokeStyle = 'rgba(90, 150, 255, 0.05)'
    sg.lineWidth = 1
    for (let x = 0; x < w; x += cell) sg.strokeRect(x, -1, 0, h + 2)
    for (let y = 0; y < h; y += cell) sg.strokeRect(-1, y, w + 2, 0)
    for (let i = 0; i < 22; i++) {
      const left = i < 11
      let x = left ? 0 : w
      let y = (0.1 + 0.8 * rnd()) * h
      const points: [number, number][] = [[x, y]]
      for (let k = 0; k < 3; k++) {
        x += (left ? 1 : -1) * (0.04 + rnd() * 0.08) * w
        points.push([x, y])
        y += (rnd() - 0.5) * 0.12 * h
        points.push([x, y])
      }
      this.traces.push({ points })
      sg.strokeStyle = 'rgba(80, 170, 255, 0.22)'
      sg.beginPath()
      points.forEach(([px, py], j) => (j === 0 ? sg.moveTo(px, py) : sg.lineTo(px, py)))
      sg.stroke()
      sg.beginPath()
      sg.arc(x, y, 3, 0, Math.PI * 2)
      sg.stroke()
      if (i % 3 === 0) {
        sg.fillStyle = 'rgba(80, 170, 255, 0.35)'
        sg.fillRect(x - 2, y - 2, 4, 4)
      }
    }
    for (let i = 0; i < tier.starDust; i++) {
      const x = rnd() * w
      let y = rnd() * h
      // Fewer towards the middle, fewest there in the lower third.
      const mid = 1 - Math.abs(x / w - 0.5) * 2
      if (rnd() < mid * (y > (2 * h) / 3 ? 0.8 : 0.5)) y = rnd() * h * 0.3
      this.dust.push([x, y])
      sg.fillStyle = `rgba(180, 210, 255, ${0.15 + rnd() * 0.35})`
      sg.fillRect(x, y, 1, 1)
    }
    const starRnd = lcg(seeds.stars)
    for (let i = 0; i < tier.stars; i++)
      this.stars.push({ x: starRnd() * w, y: starRnd() * h, depth: 0.2 + starRnd() * 0.8, phase: starRnd() * Math.PI * 2 })
    // Each galaxy's points are drawn once into a sprite that the moving
    // layer turns, rather than plotted again at every redraw.
    for (const [i, [seed, gx]] of ([[seeds.galaxyLeft, 0.18], [seeds.galaxyRight, 0.82]] as const).entries()) {
      const r = lcg(seed)
      const radius = Math.max(8, 0.13 * Math.min(w, h * 1.6))
      const [sprite, pg] = canvas2d(radius * 2, radius * 2)
      pg.fillStyle = i === 0 ? 'rgba(120, 160, 255, 0.16)' : 'rgba(190, 140, 255, 0.16)'
      for (let k = 0; k < 9500; k++) {
        const d = r() ** 1.6 * radius
        const a = (k % 2) * Math.PI + (d / radius) * 5.5 + (r() - 0.5) * 0.6
        pg.fillRect(radius + Math.cos(a) * d, radius + Math.sin(a) * d, 1, 1)
      }
      this.galaxies.push({ x: gx * w, y: 0.2 * h, r: radius, sprite })
    }
  }

  setPointer(x: number, y: number, dt: number) {
    // Eases towards the pointer with a quarter-second time constant.
    const k = 1 - Math.exp(-dt / 0.25)
    this.pointer.x += (x - this.pointer.x) * k
    this.pointer.y += (y - this.pointer.y) * k
  }

  draw(time: number) {
    const { g } = this
    const w = this.canvas.width
    const h = this.canvas.height
    g.drawImage(this.still, 0, 0)
    g.globalCompositeOperation = 'lighter'
    for (const [i, gal] of this.galaxies.entries()) {
      g.save()
      g.translate(gal.x, gal.y)
      g.scale(1, 0.45)
      g.rotate(time * 0.02 * (i === 0 ? 1 : -1))
      g.drawImage(gal.sprite, -gal.r, -gal.r)
      g.restore()
    }
    g.strokeStyle = 'rgba(120, 210, 255, 0.7)'
    for (const [i, tr] of this.traces.entries()) {
      const f = (time * 0.25 + i * 0.137) % 1
      const at = Math.min(tr.points.length - 2, Math.floor(f * (tr.points.length - 1)))
      const [ax, ay] = tr.points[at]
      const [bx, by] = tr.points[at + 1]
      const u = f * (tr.points.length - 1) - at
      const x = ax + (bx - ax) * u
      const y = ay + (by - ay) * u
      g.beginPath()
      g.moveTo(x, y)
      g.lineTo(x - (bx - ax) * 0.15, y - (by - ay) * 0.15)
      g.stroke()
    }
    for (const s of this.stars) {
      const y = (((s.y - time * 6 * s.depth) % h) + h) % h
      const x = s.x + this.pointer.x * 10 * s.depth
      const twinkle = 0.5 + 0.5 * Math.sin(time * 2 + s.phase)
      g.fillStyle = `rgba(210, 230, 255, ${0.3 + 0.6 * twinkle})`
      g.fillRect(x, y + this.pointer.y * 6 * s.depth, 1.5, 1.5)
      if (s.depth > 0.8) {
        g.fillStyle = `rgba(150, 190, 255, ${0.08 * twinkle})`
        g.beginPath()
        g.arc(x, y, 4, 0, Math.PI * 2)
        g.fill()
      }
    }
    for (let i = 0; i < this.dust.length; i += 19) {
      const [x, y] = this.dust[i]
      g.fillStyle = `rgba(200, 225, 255, ${0.4 * Math.max(0, Math.sin(time + i))})`
      g.fillRect(x - 1, y - 1, 2, 2)
    }
    for (const [period, row] of [[8.6, 0.15], [12.8, 0.3]] as const) {
      const f = (time % period) / 1.2
      if (f < 1) {
        const x = w * (0.2 + 0.6 * f)
        const y = h * (row + 0.1 * f)
        g.strokeStyle = `rgba(220, 240, 255, ${0.6 * (1 - f)})`
        g.beginPath()
        g.moveTo(x, y)
        g.lineTo(x - 40, y - 8)
        g.stroke()
      }
    }
    g.globalCompositeOperation = 'source-over'
    const bottom = g.createLinearGradient(0, h * 0.7, 0, h)
    bottom.addColorStop(0, 'rgba(0, 0, 0, 0)')
    bottom.addColorStop(1, 'rgba(0, 2, 6, 0.7)')
    g.fillStyle = bottom
    g.fillRect(0, 0, w, h)
    const vignette = g.createRadialGradient(w / 2, h / 2, Math.min(w, h) * 0.35, w / 2, h / 2, Math.max(w, h) * 0.75)
    vignette.addColorStop(0, 'rgba(0, 0, 0, 0)')
    vignette.addColorStop(1, 'rgba(0, 0, 0, 0.55)')
    g.fillStyle = vignette
    g.fillRect(0, 0, w, h)
  }
}
