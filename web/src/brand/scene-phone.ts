// The phone of the brand scene: its body, the board and battery inside, the
// circuit traces, the screen that opens over them and the reading bar; and
// how each moment of the opening poses them.
import {
  BoxGeometry, BufferGeometry, CircleGeometry, CylinderGeometry, ExtrudeGeometry, Group, InstancedMesh, Line,
  LineBasicMaterial, LineLoop, Material, Matrix4, Mesh, MeshBasicMaterial, MeshStandardMaterial, Plane, PlaneGeometry,
  RingGeometry, SphereGeometry, Vector3,
} from 'three'
import { phoneSize } from './layout'
import { batteryPicture, boardPicture, chipPicture } from './pictures'
import { lcg, seeds } from './random'
import { add, type Kit, roundedRect } from './scene-kit'
import type { Moment } from './timeline'

const W = phoneSize.width
const H = phoneSize.height

// A packaged chip on its carrier with the balls below; the lens shows it too.
export type ChipMaker = () => Group

interface Chips {
  make: ChipMaker
  plain: MeshStandardMaterial // the unlabelled die's sides, also a small chip of its own
}

export interface Trace {
  points: Vector3[]
  dot: Mesh
}

export interface Phone {
  phone: Group
  outlineMaterial: LineBasicMaterial
  inside: Group
  top: Group // the components that rise in the exploded view
  boardMaterial: MeshStandardMaterial
  battery: Mesh
  makeChip: ChipMaker
  traceLines: Trace[]
  traceMaterial: LineBasicMaterial
  dotMaterial: MeshBasicMaterial
  screen: Group
  glassMaterial: MeshStandardMaterial
  glassClip: Plane
  insideClip: Plane
  bar: Group
}

export function buildPhone(kit: Kit, root: Group): Phone {
  const phone = new Group()
  root.add(phone)
  const outlineMaterial = buildBody(kit, phone)
  const { clipped, ...inside } = buildInside(kit, phone)
  const traces = buildTraces(kit, inside.inside)
  const screen = buildScreen(kit, phone, clipped)
  const bar = buildBar(kit, phone)
  return { phone, outlineMaterial, ...inside, ...traces, ...screen, bar }
}

// Body, inner frame, glowing outline, camera slot and dot, three side buttons.
function buildBody(kit: Kit, phone: Group): LineBasicMaterial {
  const body = kit.mesh(
    new ExtrudeGeometry(roundedRect(W, H, 0.42), { depth: 0.32, bevelEnabled: true, bevelSize: 0.05, bevelThickness: 0.05, bevelSegments: 3 }),
    new MeshStandardMaterial({ color: 0x2a3442, metalness: 0.9, roughness: 0.28 }),
  )
  add(phone, body, 0, 0, -0.36)
  const innerFrame = kit.mesh(new ExtrudeGeometry(roundedRect(W - 0.16, H - 0.16, 0.36), { depth: 0.04, bevelEnabled: false }), new MeshStandardMaterial({ color: 0x0b0f16, roughness: 0.8 }))
  add(phone, innerFrame, 0, 0, 0.0)
  const outlineGeometry = kit.own(new BufferGeometry().setFromPoints(roundedRect(W + 0.1, H + 0.1, 0.46).getPoints(24)))
  const outlineMaterial = kit.own(new LineBasicMaterial({ color: 0x39c6ff, transparent: true, opacity: 0.85 }))
  add(phone, new LineLoop(outlineGeometry, outlineMaterial), 0, 0, 0.02)
  add(phone, kit.mesh(new BoxGeometry(0.7, 0.08, 0.04), new MeshBasicMaterial({ color: 0x05070a })), 0, H / 2 - 0.22, 0.05)
  add(phone, kit.mesh(new CircleGeometry(0.06, 20), new MeshBasicMaterial({ color: 0x1b2a3c })), 0.5, H / 2 - 0.22, 0.06)
  for (const [y, h] of [[1.6, 0.55], [0.85, 0.55], [1.3, 0.9]] as const) {
    add(phone, kit.mesh(new BoxGeometry(0.06, h, 0.14), new MeshStandardMaterial({ color: 0x3a4656, metalness: 0.9, roughness: 0.3 })), y === 1.3 ? W / 2 + 0.05 : -W / 2 - 0.05, y, -0.2)
  }
  return outlineMaterial
}

// The inside: board, chips, parts; the battery. `clipped` are the materials
// the reading bar cuts.
function buildInside(kit: Kit, phone: Group) {
  const inside = new Group()
  phone.add(inside)
  const top = new Group()
  inside.add(top)
  const boardMaterial = kit.own(new MeshStandardMaterial({ map: kit.texture(boardPicture()), roughness: 0.6, metalness: 0.2, transparent: true }))
  const clipped: Material[] = [boardMaterial]
  add(inside, kit.mesh(new PlaneGeometry(W - 0.3, H - 0.3), boardMaterial), 0, 0, 0.03)
  const chips = buildChips(kit)
  buildTopParts(kit, top, chips)
  buildBoardParts(kit, inside, top)
  const battery = add(inside, kit.mesh(new BoxGeometry(2.3, 3.0, 0.14), new MeshStandardMaterial({ map: kit.texture(batteryPicture()), roughness: 0.55, transparent: true })), 0, -1.05, 0.08)
  clipped.push(battery.material as Material)
  return { inside, top, boardMaterial, battery, makeChip: chips.make, clipped }
}

function buildChips(kit: Kit): Chips {
  const chipLabel = kit.texture(chipPicture(['ZURIZ', 'MOBILE • BGA']))
  const chipMaterials = [
    kit.own(new MeshStandardMaterial({ color: 0x1a1e24, roughness: 0.5 })),
    kit.own(new MeshStandardMaterial({ map: chipLabel, roughness: 0.45 })),
  ]
  const chipGeometry = kit.own(new BoxGeometry(1.05, 1.05, 0.12))
  const makeChip = () => {
    const g = new Group()
    const base = new Mesh(kit.own(new BoxGeometry(1.2, 1.2, 0.05)), kit.own(new MeshStandardMaterial({ color: 0x0f3a2a, roughness: 0.7 })))
    g.add(base)
    const die = new Mesh(chipGeometry, [chipMaterials[0], chipMaterials[0], chipMaterials[0], chipMaterials[0], chipMaterials[1], chipMaterials[0]])
    die.position.z = 0.085
    g.add(die)
    const balls = new InstancedMesh(kit.own(new SphereGeometry(0.035, 8, 6)), kit.own(new MeshStandardMaterial({ color: 0xc9ccd2, metalness: 1, roughness: 0.3 })), 64)
    const m = new Matrix4()
    for (let i = 0; i < 64; i++) balls.setMatrixAt(i, m.makeTranslation(-0.49 + (i % 8) * 0.14, -0.49 + Math.floor(i / 8) * 0.14, -0.04))
    g.add(balls)
    return g
  }
  return { make: makeChip, plain: chipMaterials[0] }
}

// The components that rise: processor, memory, shield, capacitors, cameras, passives, inductors.
function buildTopParts(kit: Kit, top: Group, chips: Chips) {
  add(top, chips.make(), -0.35, 1.35, 0.14)
  add(top, kit.mesh(new BoxGeometry(0.6, 0.6, 0.1), chips.plain), 0.85, 1.55, 0.1)
  const shield = add(top, kit.mesh(new BoxGeometry(1.3, 0.9, 0.12), new MeshStandardMaterial({ map: kit.texture(chipPicture(['RF • SHIELD'])), metalness: 0.8, roughness: 0.35 })), 0.5, 0.35, 0.1)
  shield.castShadow = true
  for (const [x, y] of [[-1, 0.3], [-1, -0.3], [0.9, -0.6]] as const)
    add(top, kit.mesh(new BoxGeometry(0.42, 0.18, 0.08), new MeshStandardMaterial({ color: 0x8d7a3a, metalness: 0.7, roughness: 0.4 })), x, y, 0.08)
  for (const x of [-0.95, -0.45])
    add(top, kit.mesh(new CylinderGeometry(0.22, 0.22, 0.16, 24).rotateX(Math.PI / 2), new MeshStandardMaterial({ color: 0x0a0d12, metalness: 0.5, roughness: 0.1 })), x, 2.6, 0.12)
  const parts = new InstancedMesh(kit.own(new BoxGeometry(0.07, 0.04, 0.04)), kit.own(new MeshStandardMaterial({ color: 0x6b5a44, roughness: 0.6 })), 36)
  const m = new Matrix4()
  for (let i = 0; i < 36; i++) {
    const block = i < 18 ? -1 : 1
    const k = i % 18
    parts.setMatrixAt(i, m.makeTranslation(block * 0.75 + (k % 6) * 0.1 - 0.25, -0.2 - Math.floor(k / 6) * 0.1, 0.06))
  }
  top.add(parts)
  const inductorLabel = kit.texture(chipPicture(['2R2']))
  for (let i = 0; i < 3; i++)
    add(top, kit.mesh(new BoxGeometry(0.22, 0.22, 0.12), new MeshStandardMaterial({ map: inductorLabel, roughness: 0.5 })), -0.2 + i * 0.3, -0.75, 0.08)
}

// What stays on the board: flex strip, screws, the haptic motor (which rises), cables, pads, connector and its holes.
function buildBoardParts(kit: Kit, inside: Group, top: Group) {
  add(inside, kit.mesh(new PlaneGeometry(0.35, 1.6), new MeshStandardMaterial({ color: 0xc78a2c, roughness: 0.45, metalness: 0.3 })), 1.2, 0.9, 0.05)
  for (const [x, y] of [[-1.35, 2.95], [1.35, 2.95], [-1.35, -2.95], [1.35, -2.95]] as const)
    add(inside, kit.mesh(new CylinderGeometry(0.08, 0.08, 0.12, 12).rotateX(Math.PI / 2), new MeshStandardMaterial({ color: 0xb8bec8, metalness: 1, roughness: 0.3 })), x, y, 0.08)
  add(top, kit.mesh(new CylinderGeometry(0.22, 0.22, 0.12, 20).rotateX(Math.PI / 2), new MeshStandardMaterial({ map: kit.texture(chipPicture(['HAPTIC'])), metalness: 0.6 })), 1.0, -2.2, 0.08)
  for (const x of [-1.3, 1.3]) {
    const cable = kit.own(new BufferGeometry().setFromPoints([new Vector3(x, 2.8, 0.07), new Vector3(x, 0.5, 0.07), new Vector3(x * 0.6, -2.4, 0.07)]))
    add(inside, new Line(cable, kit.own(new LineBasicMaterial({ color: 0x222a33 }))))
  }
  const m = new Matrix4()
  const pads = new InstancedMesh(kit.own(new CircleGeometry(0.05, 12)), kit.own(new MeshStandardMaterial({ color: 0xd4b45a, metalness: 1, roughness: 0.3 })), 11)
  for (let i = 0; i < 11; i++) pads.setMatrixAt(i, m.makeTranslation(-0.9 + i * 0.18, -2.55, 0.05))
  inside.add(pads)
  add(inside, kit.mesh(new BoxGeometry(0.9, 0.22, 0.14), new MeshStandardMaterial({ color: 0x9aa3ad, metalness: 1, roughness: 0.35 })), 0, -3.0, 0.08)
  const holes = new InstancedMesh(kit.own(new CircleGeometry(0.025, 8)), kit.own(new MeshBasicMaterial({ color: 0x020304 })), 12)
  for (let i = 0; i < 12; i++) holes.setMatrixAt(i, m.makeTranslation((i < 6 ? -0.95 : 0.65) + (i % 6) * 0.06, -3.0, 0.16))
  inside.add(holes)
}

// Circuit traces with bright points that travel along them.
function buildTraces(kit: Kit, inside: Group) {
  const traceRnd = lcg(seeds.board + 7)
  const traceLines: Trace[] = []
  const traceMaterial = kit.own(new LineBasicMaterial({ color: 0x2fd6ff, transparent: true, opacity: 0.0 }))
  const dotGeometry = kit.own(new SphereGeometry(0.045, 8, 6))
  const dotMaterial = kit.glowMaterial(0xaef4ff, 0)
  const traces = new Group()
  inside.add(traces)
  for (let i = 0; i < 14; i++) {
    let x = (traceRnd() - 0.5) * (W - 0.6)
    let y = (traceRnd() - 0.5) * (H - 0.8)
    const points = [new Vector3(x, y, 0.06)]
    for (let k = 0; k < 3; k++) {
      if (k % 2 === 0) x += (traceRnd() - 0.5) * 1.4
      else y += (traceRnd() - 0.5) * 1.8
      points.push(new Vector3(x, y, 0.06))
    }
    traces.add(new Line(kit.own(new BufferGeometry().setFromPoints(points)), traceMaterial))
    const dot = new Mesh(dotGeometry, dotMaterial)
    traces.add(dot)
    traceLines.push({ points, dot })
  }
  return { traceLines, traceMaterial, dotMaterial }
}

// The screen assembly: glass, clear cover with a reflection band, bezel ring.
function buildScreen(kit: Kit, phone: Group, insideClipped: Material[]) {
  const screen = new Group()
  phone.add(screen)
  // While the bar sweeps, the glass stays below it and the inside shows above it.
  const glassClip = new Plane(new Vector3(0, -1, 0), 0)
  const insideClip = new Plane(new Vector3(0, 1, 0), 0)
  insideClipped.forEach((m) => (m.clippingPlanes = [insideClip]))
  const glassMaterial = kit.own(new MeshStandardMaterial({ color: 0x05080d, metalness: 0.1, roughness: 0.05, transparent: true, opacity: 0.96, clippingPlanes: [glassClip] }))
  add(screen, kit.mesh(new ExtrudeGeometry(roundedRect(W - 0.2, H - 0.2, 0.34), { depth: 0.03, bevelEnabled: false }), glassMaterial), 0, 0, 0.2)
  const coverMaterial = kit.own(new MeshStandardMaterial({ color: 0xffffff, roughness: 0.02, transparent: true, opacity: 0.18 }))
  add(screen, kit.mesh(new PlaneGeometry(W - 0.1, H - 0.1), coverMaterial), 0, 0, 0.26)
  const band = add(screen, kit.mesh(new PlaneGeometry(W * 0.5, H * 1.1), kit.glowMaterial(0xbfdcff, 0.06)), 0.4, 0, 0.27)
  band.rotation.z = 0.5
  add(screen, kit.mesh(new RingGeometry(0.98, 1, 4, 1, Math.PI / 4).scale(W / 1.38, H / 1.38, 1), kit.glowMaterial(0x2a3a4e, 0.8)), 0, 0, 0.25)
  return { screen, glassMaterial, glassClip, insideClip }
}

function buildBar(kit: Kit, phone: Group): Group {
  const bar = new Group()
  phone.add(bar)
  add(bar, kit.mesh(new PlaneGeometry(W * 1.12, 0.025), kit.glowMaterial(0xdff8ff)), 0, 0, 0.3)
  add(bar, kit.mesh(new PlaneGeometry(W * 1.12, 0.3), kit.glowMaterial(0x37c8ff, 0.25)), 0, 0, 0.29)
  for (const x of [-W * 0.58, W * 0.58]) add(bar, kit.mesh(new PlaneGeometry(0.05, 0.16), kit.glowMaterial(0xdff8ff)), x, 0, 0.3)
  return bar
}

// The phone opening: the inside shown, exploded apart, the bar sweeping with
// the glass cut below it.
export function posePhone(p: Phone, m: Moment): void {
  p.phone.rotation.y = -0.65 * m.exploded
  p.inside.visible = m.inside > 0.001
  p.boardMaterial.opacity = m.inside
  ;(p.battery.material as MeshStandardMaterial).opacity = m.inside
  p.top.position.z = 0.62 * m.exploded
  p.battery.position.z = 0.08 + 0.28 * m.exploded
  p.screen.position.set(-0.9 * m.exploded, 0.08 * m.exploded, 2.1 * m.exploded)
  // The front glass remains only below the bar while it sweeps.
  p.bar.visible = m.barVisible
  p.bar.position.y = m.barY
  p.screen.visible = m.inside < 0.999 || m.barVisible || m.exploded > 0.001
  p.glassMaterial.opacity = m.barVisible ? 0.96 : 0.96 * (1 - m.inside)
  p.phone.updateMatrixWorld()
  const cut = m.barVisible ? m.barY : 1000
  p.glassClip.set(new Vector3(0, -1, 0), cut).applyMatrix4(p.phone.matrixWorld)
  p.insideClip.set(new Vector3(0, 1, 0), m.barVisible ? -m.barY : 1000).applyMatrix4(p.phone.matrixWorld)
}

// Energy along the traces.
export function poseTraces(p: Phone, m: Moment, seconds: number): void {
  p.traceMaterial.opacity = 0.25 + 0.75 * m.energy
  p.dotMaterial.opacity = m.energy
  p.traceLines.forEach(({ points, dot }, i) => {
    const f = (seconds * 0.6 + i * 0.31) % 1
    const at = Math.min(points.length - 2, Math.floor(f * (points.length - 1)))
    dot.position.lerpVectors(points[at], points[at + 1], f * (points.length - 1) - at)
  })
}

// The phone gives way to the mark at the end.
export function poseHandOver(p: Phone, m: Moment): void {
  p.phone.visible = m.mark < 0.999
  p.phone.scale.setScalar(1 - 0.3 * m.mark)
  p.outlineMaterial.opacity = 0.85 * (1 - m.mark)
}
