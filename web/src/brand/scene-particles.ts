// The brand scene's points of light: dust far around the whole scene and near
// around the phone, and the stream that flows from the traces into the
// mark's outline.
import { AdditiveBlending, BufferGeometry, Float32BufferAttribute, Group, Points, PointsMaterial, Scene, Vector3 } from 'three'
import { lcg, seeds } from './random'
import type { Kit } from './scene-kit'
import type { Trace } from './scene-phone'
import type { Moment } from './timeline'

function particles(kit: Kit, count: number, spread: Vector3, seed: number, size: number, colour: number): Points {
  const r = lcg(seed)
  const positions = new Float32Array(count * 3)
  for (let i = 0; i < count * 3; i += 3) positions.set([(r() - 0.5) * spread.x, (r() - 0.5) * spread.y, (r() - 0.5) * spread.z], i)
  const g = kit.own(new BufferGeometry())
  g.setAttribute('position', new Float32BufferAttribute(positions, 3))
  const m = kit.own(new PointsMaterial({ color: colour, size, transparent: true, opacity: 0.7, blending: AdditiveBlending, depthWrite: false }))
  return new Points(g, m)
}

export interface Dust {
  farDust: Points
  nearDust: Points
}

export function buildDust(kit: Kit, scene: Scene, root: Group): Dust {
  const farDust = particles(kit, 500, new Vector3(40, 24, 30), seeds.stars + 1, 0.05, 0x8fb8ff)
  scene.add(farDust)
  const nearDust = particles(kit, 160, new Vector3(6, 9, 4), seeds.stars + 2, 0.035, 0xbfe8ff)
  root.add(nearDust)
  return { farDust, nearDust }
}

export interface Stream {
  stream: Points
  material: PointsMaterial
  from: Float32Array
  to: Float32Array
}

const streamCount = 220

export function buildStream(kit: Kit, root: Group, traceLines: Trace[]): Stream {
  const from = new Float32Array(streamCount * 3)
  const to = new Float32Array(streamCount * 3)
  const r = lcg(seeds.board + 11)
  for (let i = 0; i < streamCount; i++) {
    const t = traceLines[i % traceLines.length].points[Math.floor(r() * 4)]
    from.set([t.x, t.y, t.z], i * 3)
    const a = r()
    const side = r() < 0.5 ? -1 : 1
    to.set([side * 1.1 * (1 - a), -0.55 * 1.1 + a * 1.3 * 1.1, 0.25], i * 3)
  }
  const geometry = kit.own(new BufferGeometry())
  geometry.setAttribute('position', new Float32BufferAttribute(new Float32Array(from), 3))
  const material = kit.own(new PointsMaterial({ color: 0x7fe6ff, size: 0.06, transparent: true, opacity: 0, blending: AdditiveBlending, depthWrite: false }))
  const stream = new Points(geometry, material)
  root.add(stream)
  return { stream, material, from, to }
}

// Each point leaves its trace a little after the one before it.
export function poseStream(s: Stream, m: Moment): void {
  s.material.opacity = m.stream
  s.stream.visible = m.stream > 0.001
  if (!s.stream.visible) return
  const p = s.stream.geometry.getAttribute('position') as Float32BufferAttribute
  for (let i = 0; i < streamCount * 3; i++) {
    const k = Math.min(1, Math.max(0, m.streamProgress * 1.3 - ((i / 3) % 17) / 55))
    p.array[i] = s.from[i] + (s.to[i] - s.from[i]) * k
  }
  p.needsUpdate = true
}
