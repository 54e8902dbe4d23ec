// The renderer, the studio the metal reflects and the lights of the brand scene.
import {
  ACESFilmicToneMapping, AmbientLight, DirectionalLight, DoubleSide, Material, Mesh, MeshBasicMaterial, PCFSoftShadowMap,
  PlaneGeometry, PMREMGenerator, PointLight, Scene, Vector3, WebGLRenderer,
} from 'three'
import { firstPixelRatio, isSoftwareRenderer } from './quality'
import type { Kit } from './scene-kit'

// Throws on a software rasteriser, leaving nothing behind.
export function createRenderer(canvas: HTMLCanvasElement): WebGLRenderer {
  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true, powerPreference: 'high-performance' })
  const gl = renderer.getContext()
  const info = gl.getExtension('WEBGL_debug_renderer_info')
  const name = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER))
  if (isSoftwareRenderer(name)) {
    renderer.dispose()
    renderer.forceContextLoss()
    throw new Error(`software rasteriser: ${name}`)
  }
  renderer.setPixelRatio(firstPixelRatio(window.devicePixelRatio || 1, window.screen?.width ?? 1280))
  renderer.toneMapping = ACESFilmicToneMapping
  renderer.toneMappingExposure = 0.88
  renderer.localClippingEnabled = true
  renderer.shadowMap.enabled = true
  renderer.shadowMap.type = PCFSoftShadowMap
  return renderer
}

// A studio of five soft panels, pre-filtered for the reflections.
export function buildStudio(renderer: WebGLRenderer, kit: Kit, scene: Scene): void {
  const studio = new Scene()
  const panelGeometry = new PlaneGeometry(1, 1)
  const panels: [number, Vector3, Vector3][] = [
    [0xffffff, new Vector3(0, 6, 2), new Vector3(8, 3, 1)],
    [0xd8e8ff, new Vector3(-7, 1, 3), new Vector3(3, 8, 1)],
    [0xd8e8ff, new Vector3(7, 1, 3), new Vector3(3, 8, 1)],
    [0xffffff, new Vector3(0, 0, 9), new Vector3(6, 4, 1)],
    [0xb8d4ff, new Vector3(0, -6, 0), new Vector3(8, 2, 1)],
  ]
  const panelMaterials: Material[] = []
  for (const [colour, at, size] of panels) {
    const m = new MeshBasicMaterial({ color: colour, side: DoubleSide })
    panelMaterials.push(m)
    const p = new Mesh(panelGeometry, m)
    p.position.copy(at)
    p.scale.copy(size)
    p.lookAt(0, 0, 0)
    studio.add(p)
  }
  const pmrem = new PMREMGenerator(renderer)
  const environment = kit.own(pmrem.fromScene(studio, 0.04))
  pmrem.dispose()
  panelGeometry.dispose()
  panelMaterials.forEach((m) => m.dispose())
  scene.environment = environment.texture
}

export interface Lights {
  key: DirectionalLight // the one that casts shadows
  markLights: PointLight[]
  lensLight: PointLight
}

export function addLights(scene: Scene): Lights {
  scene.add(new AmbientLight(0x9fb4d8, 0.35))
  const key = new DirectionalLight(0xffffff, 2.2)
  key.position.set(-5, 7, 6)
  key.castShadow = true
  scene.add(key)
  const fill = new DirectionalLight(0xbfd8ff, 0.8)
  fill.position.set(6, 1, 3)
  scene.add(fill)
  const markLights = [new PointLight(0x33e0ff, 0, 6), new PointLight(0x33e0ff, 0, 6)]
  markLights[0].position.set(-0.8, -1.2, 1.2)
  markLights[1].position.set(0.8, -1.2, 1.2)
  markLights.forEach((l) => scene.add(l))
  const lensLight = new PointLight(0x9a6bff, 0, 4)
  scene.add(lensLight)
  return { key, markLights, lensLight }
}
