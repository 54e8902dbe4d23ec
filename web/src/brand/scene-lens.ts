// The magnifying lens of the brand scene, its reticle, the chip picture seen
// through it, and how each moment poses them.
import {
  AmbientLight, CircleGeometry, DirectionalLight, DoubleSide, Group, InstancedMesh, Matrix4, Mesh, MeshBasicMaterial,
  MeshStandardMaterial, OrthographicCamera, PlaneGeometry, PointLight, RingGeometry, Scene, SphereGeometry, TorusGeometry,
} from 'three'
import { add, type Kit } from './scene-kit'
import type { ChipMaker } from './scene-phone'
import type { Moment } from './timeline'

export interface Lens {
  lens: Group
  blades: Group // one pivot per iris blade
  ringMaterial: MeshStandardMaterial
  bladeMaterial: MeshStandardMaterial
  lensChip: Group // shown where there is no lens picture
  lensView: Mesh // shows the lens picture
  readingGlow: Mesh
  reticle: Group
  reticleMaterial: MeshBasicMaterial
  reticleGlow: Mesh
}

export function buildLens(kit: Kit, root: Group, makeChip: ChipMaker): Lens {
  const lens = new Group()
  root.add(lens)
  const ringMaterial = kit.own(new MeshStandardMaterial({ color: 0x11151c, metalness: 0.9, roughness: 0.3, transparent: true }))
  add(lens, kit.mesh(new TorusGeometry(0.95, 0.09, 12, 64), ringMaterial))
  add(lens, kit.mesh(new TorusGeometry(0.82, 0.04, 10, 64), ringMaterial))
  const blades = new Group()
  lens.add(blades)
  const bladeMaterial = kit.own(new MeshStandardMaterial({ color: 0x1b2029, metalness: 0.8, roughness: 0.4, side: DoubleSide, transparent: true }))
  const bladeGeometry = kit.own(new PlaneGeometry(0.5, 0.26))
  for (let i = 0; i < 8; i++) {
    const b = new Mesh(bladeGeometry, bladeMaterial)
    const pivot = new Group()
    pivot.rotation.z = (i * Math.PI) / 4
    b.position.set(0.62, 0, 0.02)
    pivot.add(b)
    blades.add(pivot)
  }
  const lensChip = add(lens, makeChip(), 0, 0, -0.05)
  lensChip.scale.setScalar(1.25)
  const lensGlassMaterial = kit.own(new MeshStandardMaterial({ color: 0xdde9ff, roughness: 0.04, transparent: true, opacity: 0.25 }))
  const lensGlass = add(lens, kit.mesh(new SphereGeometry(1.6, 32, 12, 0, Math.PI * 2, 0, 0.63), lensGlassMaterial), 0, 0, -1.28)
  lensGlass.rotation.x = Math.PI / 2
  const lensView = add(lens, kit.mesh(new CircleGeometry(0.8, 48), kit.own(new MeshBasicMaterial({ transparent: true, opacity: 0 }))), 0, 0, 0.06)
  const readingGlow = add(lens, kit.mesh(new PlaneGeometry(1.6, 0.16), kit.glowMaterial(0x9a6bff, 0)), 0, 0, 0.08)
  const reticle = buildReticle(kit, lens)
  return { lens, blades, ringMaterial, bladeMaterial, lensChip, lensView, readingGlow, ...reticle }
}

// Arcs, a fine ring, sixty ticks, a partial ring, four crosshairs, a glow and a long line.
function buildReticle(kit: Kit, lens: Group) {
  const reticle = new Group()
  lens.add(reticle)
  const reticleMaterial = kit.glowMaterial(0x5fe0ff, 0.7)
  for (let i = 0; i < 4; i++) add(reticle, kit.mesh(new RingGeometry(1.12, 1.16, 24, 1, (i * Math.PI) / 2 + 0.2, Math.PI / 2 - 0.4), reticleMaterial))
  add(reticle, kit.mesh(new RingGeometry(1.26, 1.27, 96), reticleMaterial))
  const ticks = new InstancedMesh(kit.own(new PlaneGeometry(0.012, 1)), reticleMaterial, 60)
  const m = new Matrix4()
  const s = new Matrix4()
  for (let i = 0; i < 60; i++) {
    const a = (i / 60) * Math.PI * 2
    const len = i % 5 === 0 ? 0.12 : 0.06
    m.makeRotationZ(a - Math.PI / 2).multiply(s.makeTranslation(0, 1.3 + len / 2, 0)).multiply(new Matrix4().makeScale(1, len, 1))
    ticks.setMatrixAt(i, m)
  }
  reticle.add(ticks)
  add(reticle, kit.mesh(new RingGeometry(1.42, 1.44, 48, 1, 0.3, 2.2), reticleMaterial))
  for (let i = 0; i < 4; i++) {
    const c = add(reticle, kit.mesh(new PlaneGeometry(0.14, 0.012), reticleMaterial), Math.cos((i * Math.PI) / 2) * 1.55, Math.sin((i * Math.PI) / 2) * 1.55, 0)
    c.rotation.z = (i * Math.PI) / 2
  }
  const reticleGlow = add(reticle, kit.mesh(new CircleGeometry(1.5, 48), kit.glowMaterial(0x3aa8ff, 0.08)), 0, 0, -0.02)
  add(reticle, kit.mesh(new PlaneGeometry(4.2, 0.03), kit.glowMaterial(0x9fdcff, 0.35)))
  return { reticle, reticleMaterial, reticleGlow }
}

// The lens image: the chip seen through the lens, drawn apart.
export interface LensPicture {
  lensScene: Scene
  lensCamera: OrthographicCamera
  lensSubject: Group
}

export function buildLensPicture(makeChip: ChipMaker): LensPicture {
  const lensScene = new Scene()
  lensScene.add(new AmbientLight(0xffffff, 0.8))
  const lensKey = new DirectionalLight(0xffffff, 1.6)
  lensKey.position.set(-1, 2, 3)
  lensScene.add(lensKey)
  const lensSubject = makeChip()
  lensScene.add(lensSubject)
  const lensCamera = new OrthographicCamera(-0.45, 0.45, 0.45, -0.45, 0.1, 10)
  lensCamera.position.set(0, 0, 3)
  return { lensScene, lensCamera, lensSubject }
}

// Shown, moved from the upper left over the phone to beside its right edge, iris.
export function poseLens(l: Lens, picture: LensPicture, light: PointLight, hasPicture: boolean, m: Moment, seconds: number): void {
  l.lens.visible = m.lensShown > 0.001
  l.lens.scale.setScalar(0.6 + 0.4 * m.lensShown)
  l.lens.position.set(-0.6 + 3.2 * m.lensMove, 1.7 - 0.6 * m.lensMove, 1.6)
  l.lens.rotation.z = seconds * 0.05
  l.reticle.rotation.z = -seconds * 0.12
  const irisOpen = m.iris * (1 - 0.25 * m.reread)
  l.blades.children.forEach((b, i) => (b.rotation.z = (i * Math.PI) / 4 + 0.9 * (1 - irisOpen)))
  l.ringMaterial.opacity = m.lensShown
  l.bladeMaterial.opacity = m.lensShown
  ;(l.lensView.material as MeshBasicMaterial).opacity = hasPicture ? m.iris : 0
  ;(l.readingGlow.material as MeshBasicMaterial).opacity = 0.6 * m.lensPulse * m.lensShown
  l.reticleMaterial.opacity = 0.7 * m.lensShown * (1 + 0.4 * m.reread)
  ;(l.reticleGlow.material as MeshBasicMaterial).opacity = 0.08 + 0.18 * m.reread
  light.intensity = 1.5 * m.lensShown
  light.position.copy(l.lens.position)
  picture.lensSubject.rotation.z = seconds * 0.05
}
