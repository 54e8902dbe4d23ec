// Everything the brand scene shows, built in the order it is drawn in, and
// the pose of all of it at one moment of the opening.
import { Group, PerspectiveCamera, Scene, type Vector2, type WebGLRenderer } from 'three'
import { fieldOfView } from './layout'
import type { Kit } from './scene-kit'
import { buildLens, buildLensPicture, type Lens, type LensPicture, poseLens } from './scene-lens'
import { buildMark, buildOrbit, type Mark, type Orbit, poseMark, poseOrbit } from './scene-mark'
import { buildDust, buildStream, type Dust, poseStream, type Stream } from './scene-particles'
import { buildPhone, type Phone, poseHandOver, posePhone, poseTraces } from './scene-phone'
import { addLights, buildStudio, type Lights } from './scene-studio'
import type { Moment } from './timeline'

export interface World {
  scene: Scene
  camera: PerspectiveCamera
  lights: Lights
  root: Group // turns gently; the pointer tilts it during the opening
  phone: Phone
  lens: Lens
  mark: Mark
  orbit: Orbit
  dust: Dust
  stream: Stream
  lensPicture: LensPicture
}

// Creation order decides the order of equals in the renderer's sorting, so
// it is kept as it has always been.
export function buildWorld(renderer: WebGLRenderer, kit: Kit): World {
  const scene = new Scene()
  const camera = new PerspectiveCamera(fieldOfView, 1, 0.1, 200)
  buildStudio(renderer, kit, scene)
  const lights = addLights(scene)
  const root = new Group()
  scene.add(root)
  const phone = buildPhone(kit, root)
  const lens = buildLens(kit, root, phone.makeChip)
  const mark = buildMark(kit, root)
  const orbit = buildOrbit(kit, root)
  const dust = buildDust(kit, scene, root)
  const stream = buildStream(kit, root, phone.traceLines)
  const lensPicture = buildLensPicture(phone.makeChip)
  return { scene, camera, lights, root, phone, lens, mark, orbit, dust, stream, lensPicture }
}

// `tilt` follows the pointer; `hasLensPicture` says whether the lens shows
// its own picture or the chip behind it.
export function poseWorld(w: World, m: Moment, seconds: number, tilt: Vector2, hasLensPicture: boolean): void {
  w.root.rotation.set(-tilt.y * 0.08, 0.17 * Math.sin(seconds * 0.25) + Math.sin(seconds * 0.11) * 0.05 + tilt.x * 0.16, 0)
  posePhone(w.phone, m)
  poseLens(w.lens, w.lensPicture, w.lights.lensLight, hasLensPicture, m, seconds)
  poseTraces(w.phone, m, seconds)
  poseStream(w.stream, m)
  poseMark(w.mark, w.lights.markLights, m, seconds)
  // The clipping planes were placed before this scale changes: they take the phone's scale of the frame before.
  poseHandOver(w.phone, m)
  poseOrbit(w.orbit, m, seconds)
  w.dust.farDust.rotation.y = seconds * 0.01
}
