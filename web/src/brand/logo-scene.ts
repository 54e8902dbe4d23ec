// The brand scene itself: fetched only when the home screen first shows it
// (it carries the 3D library), built on the stage's canvas, and run while it
// can be seen. Everything it makes is released by dispose().
import {
  ACESFilmicToneMapping, AdditiveBlending, AmbientLight, BoxGeometry, BufferGeometry, CanvasTexture, CircleGeometry,
  CylinderGeometry, DirectionalLight, DoubleSide, ExtrudeGeometry, Float32BufferAttribute, Group, InstancedMesh,
  Line, LineBasicMaterial, LineLoop, Material, Matrix4, Mesh, MeshBasicMaterial,
  MeshStandardMaterial, Object3D, OrthographicCamera, PCFSoftShadowMap, PerspectiveCamera, Plane, PlaneGeometry, PMREMGenerator,
  PointLight, Points, PointsMaterial, RingGeometry, Scene, Shape, SphereGeometry, SRGBColorSpace, Texture,
  TorusGeometry, Vector2, Vector3, WebGLRenderer, WebGLRenderTarget,
} from 'three'
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js'
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js'
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import { cameraFrame, fieldOfView, motionState, type Motion, phoneSize, signatureLayout } from './layout'
import { Background, batteryPicture, boardPicture, brushedMetalPicture, chipPicture } from './pictures'
import { firstPixelRatio, Governor, isSoftwareRenderer, renderScale, startTier, type Tier, tiers } from './quality'
import { lcg, seeds } from './random'
import { advance, finalTime, type Moment, momentAt, phaseAt, startTime } from './timeline'

export interface LogoSceneOptions {
  stage: HTMLElement
  canvas: HTMLCanvasElement
  signature: HTMLElement
  playIntro: boolean
}

export interface LogoScene {
  setPaused(paused: boolean): void
  dispose(): void
}

type Disposable = { dispose(): void }

function roundedRect(w: number, h: number, r: number): Shape {
  const s = new Shape()
  const x = -w / 2
  const y = -h / 2
  s.moveTo(x + r, y)
  s.lineTo(x + w - r, y)
  s.quadraticCurveTo(x + w, y, x + w, y + r)
  s.lineTo(x + w, y + h - r)
  s.quadraticCurveTo(x + w, y + h, x + w - r, y + h)
  s.lineTo(x + r, y + h)
  s.quadraticCurveTo(x, y + h, x, y + h - r)
  s.lineTo(x, y + r)
  s.quadraticCurveTo(x, y, x + r, y)
  return s
}

function chevron(outer: number, inner: number): Shape {
  const s = new Shape()
  s.moveTo(-outer, -outer * 0.55)
  s.lineTo(0, outer * 0.75)
  s.lineTo(outer, -outer * 0.55)
  s.lineTo(outer - inner, -outer * 0.55)
  s.lineTo(0, outer * 0.75 - inner * 1.6)
  s.lineTo(-outer + inner, -outer * 0.55)
  s.closePath()
  return s
}

export function mountLogoScene({ stage, canvas, signature, playIntro }: LogoSceneOptions): LogoScene {
  const owned: Disposable[] = []
  const own = <T extends Disposable>(x: T): T => (owned.push(x), x)
  const texture = (source: HTMLCanvasElement) => {
    const t = own(new CanvasTexture(source))
    t.colorSpace = SRGBColorSpace
    t.anisotropy = 4
    return t
  }

  const renderer = new WebGLRenderer({ canvas, antialias: true, alpha: true, powerPreference: 'high-performance' })
  {
    const gl = renderer.getContext()
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const name = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER))
    if (isSoftwareRenderer(name)) {
      renderer.dispose()
      renderer.forceContextLoss()
      throw new Error(`software rasteriser: ${name}`)
    }
  }
  renderer.setPixelRatio(firstPixelRatio(window.devicePixelRatio || 1, window.screen?.width ?? 1280))
  renderer.toneMapping = ACESFilmicToneMapping
  renderer.toneMappingExposure = 0.88
  renderer.localClippingEnabled = true
  renderer.shadowMap.enabled = true
  renderer.shadowMap.type = PCFSoftShadowMap

  const scene = new Scene()
  const camera = new PerspectiveCamera(fieldOfView, 1, 0.1, 200)

  // A studio of five soft panels, pre-filtered for the reflections.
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
  const environment = own(pmrem.fromScene(studio, 0.04))
  pmrem.dispose()
  panelGeometry.dispose()
  panelMaterials.forEach((m) => m.dispose())
  scene.environment = environment.texture

  // Lights.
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

  const root = new Group() // turns gently; the pointer tilts it during the opening
  scene.add(root)
  const phone = new Group()
  root.add(phone)

  const add = <T extends Object3D>(parent: Object3D, o: T, x = 0, y = 0, z = 0): T => {
    o.position.set(x, y, z)
    parent.add(o)
    return o
  }
  const mesh = (g: BufferGeometry, m: Material) => {
    own(g)
    own(m)
    const x = new Mesh(g, m)
    x.castShadow = true
    x.receiveShadow = true
    return x
  }
  const glowMaterial = (colour: number, opacity = 1) =>
    own(new MeshBasicMaterial({ color: colour, transparent: true, opacity, blending: AdditiveBlending, depthWrite: false }))

  // The phone: body, inner frame, glowing outline, camera slot and dot, three side buttons.
  const W = phoneSize.width
  const H = phoneSize.height
  const body = mesh(
    new ExtrudeGeometry(roundedRect(W, H, 0.42), { depth: 0.32, bevelEnabled: true, bevelSize: 0.05, bevelThickness: 0.05, bevelSegments: 3 }),
    new MeshStandardMaterial({ color: 0x2a3442, metalness: 0.9, roughness: 0.28 }),
  )
  add(phone, body, 0, 0, -0.36)
  const innerFrame = mesh(new ExtrudeGeometry(roundedRect(W - 0.16, H - 0.16, 0.36), { depth: 0.04, bevelEnabled: false }), new MeshStandardMaterial({ color: 0x0b0f16, roughness: 0.8 }))
  add(phone, innerFrame, 0, 0, 0.0)
  const outlineGeometry = own(new BufferGeometry().setFromPoints(roundedRect(W + 0.1, H + 0.1, 0.46).getPoints(24)))
  const outlineMaterial = own(new LineBasicMaterial({ color: 0x39c6ff, transparent: true, opacity: 0.85 }))
  add(phone, new LineLoop(outlineGeometry, outlineMaterial), 0, 0, 0.02)
  add(phone, mesh(new BoxGeometry(0.7, 0.08, 0.04), new MeshBasicMaterial({ color: 0x05070a })), 0, H / 2 - 0.22, 0.05)
  add(phone, mesh(new CircleGeometry(0.06, 20), new MeshBasicMaterial({ color: 0x1b2a3c })), 0.5, H / 2 - 0.22, 0.06)
  for (const [y, h] of [[1.6, 0.55], [0.85, 0.55], [1.3, 0.9]] as const) {
    add(phone, mesh(new BoxGeometry(0.06, h, 0.14), new MeshStandardMaterial({ color: 0x3a4656, metalness: 0.9, roughness: 0.3 })), y === 1.3 ? W / 2 + 0.05 : -W / 2 - 0.05, y, -0.2)
  }

  // The inside: board, chips, parts; the battery; the traces.
  const inside = new Group()
  phone.add(inside)
  const top = new Group() // the components that rise in the exploded view
  inside.add(top)
  const boardMaterial = own(new MeshStandardMaterial({ map: texture(boardPicture()), roughness: 0.6, metalness: 0.2, transparent: true }))
  const insideClipped: Material[] = [boardMaterial]
  add(inside, mesh(new PlaneGeometry(W - 0.3, H - 0.3), boardMaterial), 0, 0, 0.03)
  const chipLabel = texture(chipPicture(['ZURIZ', 'MOBILE • BGA']))
  const chipMaterials = [
    own(new MeshStandardMaterial({ color: 0x1a1e24, roughness: 0.5 })),
    own(new MeshStandardMaterial({ map: chipLabel, roughness: 0.45 })),
  ]
  const chipGeometry = own(new BoxGeometry(1.05, 1.05, 0.12))
  const makeChip = () => {
    const g = new Group()
    const base = new Mesh(own(new BoxGeometry(1.2, 1.2, 0.05)), own(new MeshStandardMaterial({ color: 0x0f3a2a, roughness: 0.7 })))
    g.add(base)
    const die = new Mesh(chipGeometry, [chipMaterials[0], chipMaterials[0], chipMaterials[0], chipMaterials[0], chipMaterials[1], chipMaterials[0]])
    die.position.z = 0.085
    g.add(die)
    const balls = new InstancedMesh(own(new SphereGeometry(0.035, 8, 6)), own(new MeshStandardMaterial({ color: 0xc9ccd2, metalness: 1, roughness: 0.3 })), 64)
    const m = new Matrix4()
    for (let i = 0; i < 64; i++) balls.setMatrixAt(i, m.makeTranslation(-0.49 + (i % 8) * 0.14, -0.49 + Math.floor(i / 8) * 0.14, -0.04))
    g.add(balls)
    return g
  }
  add(top, makeChip(), -0.35, 1.35, 0.14)
  add(top, mesh(new BoxGeometry(0.6, 0.6, 0.1), chipMaterials[0]), 0.85, 1.55, 0.1)
  const shield = add(top, mesh(new BoxGeometry(1.3, 0.9, 0.12), new MeshStandardMaterial({ map: texture(chipPicture(['RF • SHIELD'])), metalness: 0.8, roughness: 0.35 })), 0.5, 0.35, 0.1)
  shield.castShadow = true
  for (const [x, y] of [[-1, 0.3], [-1, -0.3], [0.9, -0.6]] as const)
    add(top, mesh(new BoxGeometry(0.42, 0.18, 0.08), new MeshStandardMaterial({ color: 0x8d7a3a, metalness: 0.7, roughness: 0.4 })), x, y, 0.08)
  for (const x of [-0.95, -0.45])
    add(top, mesh(new CylinderGeometry(0.22, 0.22, 0.16, 24).rotateX(Math.PI / 2), new MeshStandardMaterial({ color: 0x0a0d12, metalness: 0.5, roughness: 0.1 })), x, 2.6, 0.12)
  const parts = new InstancedMesh(own(new BoxGeometry(0.07, 0.04, 0.04)), own(new MeshStandardMaterial({ color: 0x6b5a44, roughness: 0.6 })), 36)
  {
    const m = new Matrix4()
    for (let i = 0; i < 36; i++) {
      const block = i < 18 ? -1 : 1
      const k = i % 18
      parts.setMatrixAt(i, m.makeTranslation(block * 0.75 + (k % 6) * 0.1 - 0.25, -0.2 - Math.floor(k / 6) * 0.1, 0.06))
    }
  }
  top.add(parts)
  const inductorLabel = texture(chipPicture(['2R2']))
  for (let i = 0; i < 3; i++)
    add(top, mesh(new BoxGeometry(0.22, 0.22, 0.12), new MeshStandardMaterial({ map: inductorLabel, roughness: 0.5 })), -0.2 + i * 0.3, -0.75, 0.08)
  add(inside, mesh(new PlaneGeometry(0.35, 1.6), new MeshStandardMaterial({ color: 0xc78a2c, roughness: 0.45, metalness: 0.3 })), 1.2, 0.9, 0.05)
  for (const [x, y] of [[-1.35, 2.95], [1.35, 2.95], [-1.35, -2.95], [1.35, -2.95]] as const)
    add(inside, mesh(new CylinderGeometry(0.08, 0.08, 0.12, 12).rotateX(Math.PI / 2), new MeshStandardMaterial({ color: 0xb8bec8, metalness: 1, roughness: 0.3 })), x, y, 0.08)
  add(top, mesh(new CylinderGeometry(0.22, 0.22, 0.12, 20).rotateX(Math.PI / 2), new MeshStandardMaterial({ map: texture(chipPicture(['HAPTIC'])), metalness: 0.6 })), 1.0, -2.2, 0.08)
  for (const x of [-1.3, 1.3]) {
    const cable = own(new BufferGeometry().setFromPoints([new Vector3(x, 2.8, 0.07), new Vector3(x, 0.5, 0.07), new Vector3(x * 0.6, -2.4, 0.07)]))
    add(inside, new Line(cable, own(new LineBasicMaterial({ color: 0x222a33 }))))
  }
  const pads = new InstancedMesh(own(new CircleGeometry(0.05, 12)), own(new MeshStandardMaterial({ color: 0xd4b45a, metalness: 1, roughness: 0.3 })), 11)
  {
    const m = new Matrix4()
    for (let i = 0; i < 11; i++) pads.setMatrixAt(i, m.makeTranslation(-0.9 + i * 0.18, -2.55, 0.05))
  }
  inside.add(pads)
  add(inside, mesh(new BoxGeometry(0.9, 0.22, 0.14), new MeshStandardMaterial({ color: 0x9aa3ad, metalness: 1, roughness: 0.35 })), 0, -3.0, 0.08)
  const holes = new InstancedMesh(own(new CircleGeometry(0.025, 8)), own(new MeshBasicMaterial({ color: 0x020304 })), 12)
  {
    const m = new Matrix4()
    for (let i = 0; i < 12; i++) holes.setMatrixAt(i, m.makeTranslation((i < 6 ? -0.95 : 0.65) + (i % 6) * 0.06, -3.0, 0.16))
  }
  inside.add(holes)
  const battery = add(inside, mesh(new BoxGeometry(2.3, 3.0, 0.14), new MeshStandardMaterial({ map: texture(batteryPicture()), roughness: 0.55, transparent: true })), 0, -1.05, 0.08)
  insideClipped.push(battery.material as Material)

  // Circuit traces with bright points that travel along them.
  const traceRnd = lcg(seeds.board + 7)
  const traceLines: { points: Vector3[]; dot: Mesh }[] = []
  const traceMaterial = own(new LineBasicMaterial({ color: 0x2fd6ff, transparent: true, opacity: 0.0 }))
  const dotGeometry = own(new SphereGeometry(0.045, 8, 6))
  const dotMaterial = glowMaterial(0xaef4ff, 0)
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
    traces.add(new Line(own(new BufferGeometry().setFromPoints(points)), traceMaterial))
    const dot = new Mesh(dotGeometry, dotMaterial)
    traces.add(dot)
    traceLines.push({ points, dot })
  }

  // The screen assembly: glass, clear cover with a reflection band, bezel ring.
  const screen = new Group()
  phone.add(screen)
  // While the bar sweeps, the glass stays below it and the inside shows above it.
  const glassClip = new Plane(new Vector3(0, -1, 0), 0)
  const insideClip = new Plane(new Vector3(0, 1, 0), 0)
  insideClipped.forEach((m) => (m.clippingPlanes = [insideClip]))
  const glassMaterial = own(new MeshStandardMaterial({ color: 0x05080d, metalness: 0.1, roughness: 0.05, transparent: true, opacity: 0.96, clippingPlanes: [glassClip] }))
  add(screen, mesh(new ExtrudeGeometry(roundedRect(W - 0.2, H - 0.2, 0.34), { depth: 0.03, bevelEnabled: false }), glassMaterial), 0, 0, 0.2)
  const coverMaterial = own(new MeshStandardMaterial({ color: 0xffffff, roughness: 0.02, transparent: true, opacity: 0.18 }))
  add(screen, mesh(new PlaneGeometry(W - 0.1, H - 0.1), coverMaterial), 0, 0, 0.26)
  const band = add(screen, mesh(new PlaneGeometry(W * 0.5, H * 1.1), glowMaterial(0xbfdcff, 0.06)), 0.4, 0, 0.27)
  band.rotation.z = 0.5
  add(screen, mesh(new RingGeometry(0.98, 1, 4, 1, Math.PI / 4).scale(W / 1.38, H / 1.38, 1), glowMaterial(0x2a3a4e, 0.8)), 0, 0, 0.25)

  // The reading bar.
  const bar = new Group()
  phone.add(bar)
  add(bar, mesh(new PlaneGeometry(W * 1.12, 0.025), glowMaterial(0xdff8ff)), 0, 0, 0.3)
  add(bar, mesh(new PlaneGeometry(W * 1.12, 0.3), glowMaterial(0x37c8ff, 0.25)), 0, 0, 0.29)
  for (const x of [-W * 0.58, W * 0.58]) add(bar, mesh(new PlaneGeometry(0.05, 0.16), glowMaterial(0xdff8ff)), x, 0, 0.3)

  // The magnifying lens and its reticle.
  const lens = new Group()
  root.add(lens)
  const ringMaterial = own(new MeshStandardMaterial({ color: 0x11151c, metalness: 0.9, roughness: 0.3, transparent: true }))
  add(lens, mesh(new TorusGeometry(0.95, 0.09, 12, 64), ringMaterial))
  add(lens, mesh(new TorusGeometry(0.82, 0.04, 10, 64), ringMaterial))
  const blades = new Group()
  lens.add(blades)
  const bladeMaterial = own(new MeshStandardMaterial({ color: 0x1b2029, metalness: 0.8, roughness: 0.4, side: DoubleSide, transparent: true }))
  const bladeGeometry = own(new PlaneGeometry(0.5, 0.26))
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
  const lensGlassMaterial = own(new MeshStandardMaterial({ color: 0xdde9ff, roughness: 0.04, transparent: true, opacity: 0.25 }))
  const lensGlass = add(lens, mesh(new SphereGeometry(1.6, 32, 12, 0, Math.PI * 2, 0, 0.63), lensGlassMaterial), 0, 0, -1.28)
  lensGlass.rotation.x = Math.PI / 2
  const lensView = add(lens, mesh(new CircleGeometry(0.8, 48), own(new MeshBasicMaterial({ transparent: true, opacity: 0 }))), 0, 0, 0.06)
  const readingGlow = add(lens, mesh(new PlaneGeometry(1.6, 0.16), glowMaterial(0x9a6bff, 0)), 0, 0, 0.08)
  const reticle = new Group()
  lens.add(reticle)
  const reticleMaterial = glowMaterial(0x5fe0ff, 0.7)
  for (let i = 0; i < 4; i++) add(reticle, mesh(new RingGeometry(1.12, 1.16, 24, 1, (i * Math.PI) / 2 + 0.2, Math.PI / 2 - 0.4), reticleMaterial))
  add(reticle, mesh(new RingGeometry(1.26, 1.27, 96), reticleMaterial))
  const ticks = new InstancedMesh(own(new PlaneGeometry(0.012, 1)), reticleMaterial, 60)
  {
    const m = new Matrix4()
    const s = new Matrix4()
    for (let i = 0; i < 60; i++) {
      const a = (i / 60) * Math.PI * 2
      const len = i % 5 === 0 ? 0.12 : 0.06
      m.makeRotationZ(a - Math.PI / 2).multiply(s.makeTranslation(0, 1.3 + len / 2, 0)).multiply(new Matrix4().makeScale(1, len, 1))
      ticks.setMatrixAt(i, m)
    }
  }
  reticle.add(ticks)
  add(reticle, mesh(new RingGeometry(1.42, 1.44, 48, 1, 0.3, 2.2), reticleMaterial))
  for (let i = 0; i < 4; i++) {
    const c = add(reticle, mesh(new PlaneGeometry(0.14, 0.012), reticleMaterial), Math.cos((i * Math.PI) / 2) * 1.55, Math.sin((i * Math.PI) / 2) * 1.55, 0)
    c.rotation.z = (i * Math.PI) / 2
  }
  const reticleGlow = add(reticle, mesh(new CircleGeometry(1.5, 48), glowMaterial(0x3aa8ff, 0.08)), 0, 0, -0.02)
  add(reticle, mesh(new PlaneGeometry(4.2, 0.03), glowMaterial(0x9fdcff, 0.35)))

  // The brand mark: metal peak, inner peak, dark inside, glowing bar, guide strokes, wide glow, light sweep.
  const mark = new Group()
  root.add(mark)
  const metal = texture(brushedMetalPicture())
  const metalMaterial = own(new MeshStandardMaterial({ color: 0xc8d2de, map: metal, metalness: 1, roughness: 0.32, transparent: true }))
  // A slowly moving broad highlight and a darker lower band over the metal's lighting.
  const sheen = { value: 0 }
  metalMaterial.onBeforeCompile = (shader) => {
    shader.uniforms.sheen = sheen
    shader.vertexShader = shader.vertexShader
      .replace('#include <common>', '#include <common>\nvarying vec3 vMarkPosition;')
      .replace('#include <begin_vertex>', '#include <begin_vertex>\nvMarkPosition = position;')
    shader.fragmentShader = shader.fragmentShader
      .replace('#include <common>', '#include <common>\nuniform float sheen;\nvarying vec3 vMarkPosition;')
      .replace(
        '#include <dithering_fragment>',
        'float band = smoothstep(0.9, 0.0, abs(vMarkPosition.x * 0.7 + vMarkPosition.y - sheen));\n' +
          'gl_FragColor.rgb += vec3(0.16, 0.2, 0.26) * band;\n' +
          'gl_FragColor.rgb *= mix(0.62, 1.0, smoothstep(-0.9, 0.1, vMarkPosition.y));\n#include <dithering_fragment>',
      )
  }
  add(mark, mesh(new ExtrudeGeometry(chevron(1.1, 0.32), { depth: 0.2, bevelEnabled: true, bevelSize: 0.03, bevelThickness: 0.03 }), metalMaterial))
  add(mark, mesh(new ExtrudeGeometry(chevron(0.62, 0.2), { depth: 0.24, bevelEnabled: false }), metalMaterial), 0, -0.12, 0)
  const darkMaterial = own(new MeshStandardMaterial({ color: 0x080b12, roughness: 0.6, transparent: true }))
  add(mark, mesh(new ExtrudeGeometry(chevron(0.3, 0.3), { depth: 0.26, bevelEnabled: false }), darkMaterial), 0, -0.25, 0)
  const markBar = add(mark, mesh(new PlaneGeometry(2.2, 0.09), glowMaterial(0x6ff0ff, 0)), 0, -0.1, 0.3)
  markBar.rotation.z = 0.42
  const strokes = [0, 1, 2].map((i) => add(mark, mesh(new PlaneGeometry(1.6 - i * 0.4, 0.03), glowMaterial(0x5fd8ff, 0)), 0, -0.85 - i * 0.14, 0.1))
  const markGlow = add(mark, mesh(new CircleGeometry(2.6, 48), glowMaterial(0x1d6cff, 0)), 0, 0, -0.1)
  const markSweep = add(mark, mesh(new PlaneGeometry(0.35, 3), glowMaterial(0xffffff, 0)), 0, 0, 0.32)
  markSweep.rotation.z = -0.5

  // The orbit ring and its comets.
  const orbit = new Group()
  root.add(orbit)
  orbit.rotation.x = 1.2
  const orbitMaterial = glowMaterial(0x4fc8ff, 0)
  const orbitOuterMaterial = glowMaterial(0x4fc8ff, 0)
  add(orbit, mesh(new RingGeometry(2.9, 2.93, 128), orbitMaterial))
  add(orbit, mesh(new RingGeometry(3.15, 3.16, 128), orbitOuterMaterial))
  const comets = [0, Math.PI].map((start) => {
    const n = 40
    const positions = new Float32Array(n * 3)
    const colours = new Float32Array(n * 3)
    for (let i = 0; i < n; i++) {
      const a = start - (i / n) * 0.9
      positions.set([Math.cos(a) * 2.915, Math.sin(a) * 2.915, 0], i * 3)
      const f = 1 - i / n
      colours.set([0.5 * f, 0.9 * f, f], i * 3)
    }
    const g = own(new BufferGeometry())
    g.setAttribute('position', new Float32BufferAttribute(positions, 3))
    g.setAttribute('color', new Float32BufferAttribute(colours, 3))
    const m = own(new PointsMaterial({ size: 0.09, vertexColors: true, transparent: true, blending: AdditiveBlending, depthWrite: false }))
    const p = new Points(g, m)
    const holder = new Group()
    holder.add(p)
    orbit.add(holder)
    return { holder, material: m }
  })

  // Dust: far around the whole scene, near around the phone; and the stream.
  const particles = (count: number, spread: Vector3, seed: number, size: number, colour: number) => {
    const r = lcg(seed)
    const positions = new Float32Array(count * 3)
    for (let i = 0; i < count * 3; i += 3) positions.set([(r() - 0.5) * spread.x, (r() - 0.5) * spread.y, (r() - 0.5) * spread.z], i)
    const g = own(new BufferGeometry())
    g.setAttribute('position', new Float32BufferAttribute(positions, 3))
    const m = own(new PointsMaterial({ color: colour, size, transparent: true, opacity: 0.7, blending: AdditiveBlending, depthWrite: false }))
    return new Points(g, m)
  }
  const farDust = particles(500, new Vector3(40, 24, 30), seeds.stars + 1, 0.05, 0x8fb8ff)
  scene.add(farDust)
  const nearDust = particles(160, new Vector3(6, 9, 4), seeds.stars + 2, 0.035, 0xbfe8ff)
  root.add(nearDust)
  const streamCount = 220
  const streamFrom = new Float32Array(streamCount * 3)
  const streamTo = new Float32Array(streamCount * 3)
  {
    const r = lcg(seeds.board + 11)
    for (let i = 0; i < streamCount; i++) {
      const t = traceLines[i % traceLines.length].points[Math.floor(r() * 4)]
      streamFrom.set([t.x, t.y, t.z], i * 3)
      const a = r()
      const side = r() < 0.5 ? -1 : 1
      streamTo.set([side * 1.1 * (1 - a), -0.55 * 1.1 + a * 1.3 * 1.1, 0.25], i * 3)
    }
  }
  const streamGeometry = own(new BufferGeometry())
  streamGeometry.setAttribute('position', new Float32BufferAttribute(new Float32Array(streamFrom), 3))
  const streamMaterial = own(new PointsMaterial({ color: 0x7fe6ff, size: 0.06, transparent: true, opacity: 0, blending: AdditiveBlending, depthWrite: false }))
  const stream = new Points(streamGeometry, streamMaterial)
  root.add(stream)

  // The background picture, behind everything.
  let background: Background | null = null
  let backgroundTexture: Texture | null = null
  let backgroundDrawn = -Infinity

  // The lens image: the chip seen through the lens, drawn apart.
  const lensScene = new Scene()
  lensScene.add(new AmbientLight(0xffffff, 0.8))
  const lensKey = new DirectionalLight(0xffffff, 1.6)
  lensKey.position.set(-1, 2, 3)
  lensScene.add(lensKey)
  const lensSubject = makeChip()
  lensScene.add(lensSubject)
  const lensCamera = new OrthographicCamera(-0.45, 0.45, 0.45, -0.45, 0.1, 10)
  lensCamera.position.set(0, 0, 3)
  let lensTarget: WebGLRenderTarget | null = null
  let lensDrawn = -Infinity

  let composer: EffectComposer | null = null
  let bloom: UnrealBloomPass | null = null

  // State.
  const cores = navigator.hardwareConcurrency
  let size = { w: Math.max(1, stage.clientWidth), h: Math.max(1, stage.clientHeight) }
  let tier: Tier = startTier(cores, size.h)
  const reducedQuery = window.matchMedia?.('(prefers-reduced-motion: reduce)')
  let reduced = reducedQuery?.matches ?? false
  let paused = false
  let pageHidden = document.visibilityState === 'hidden'
  let outOfView = false
  let motion: Motion = 'running'
  let t = startTime(playIntro, reduced)
  let frameRequest = 0
  let lastFrame: number | null = null
  let disposed = false
  let lost = false
  const pointer = new Vector2()
  const tilt = new Vector2()
  const governor = new Governor(tier, performance.now())

  const applyTier = () => {
    const s = tiers[tier]
    renderer.setPixelRatio(renderScale(window.devicePixelRatio || 1, tier, size.w, size.h))
    renderer.shadowMap.enabled = s.shadowMap > 0
    key.castShadow = s.shadowMap > 0
    if (s.shadowMap > 0) {
      key.shadow.mapSize.set(s.shadowMap, s.shadowMap)
      key.shadow.map?.dispose()
      key.shadow.map = null
    }
    farDust.geometry.setDrawRange(0, s.farDust)
    nearDust.geometry.setDrawRange(0, s.nearParticles)
    background = new Background(size.w, size.h, s)
    backgroundTexture?.dispose()
    backgroundTexture = new CanvasTexture(background.canvas)
    backgroundTexture.colorSpace = SRGBColorSpace
    scene.background = backgroundTexture
    backgroundDrawn = -Infinity
    lensTarget?.dispose()
    lensTarget = s.lensImage > 0 ? new WebGLRenderTarget(s.lensImage, s.lensImage) : null
    const view = lensView.material as MeshBasicMaterial
    view.map = lensTarget?.texture ?? null
    view.needsUpdate = true
    lensChip.visible = !lensTarget
    composer?.dispose()
    bloom?.dispose()
    composer = null
    bloom = null
    renderer.setSize(size.w, size.h, false)
    if (s.bloom) {
      composer = new EffectComposer(renderer)
      composer.addPass(new RenderPass(scene, camera))
      bloom = new UnrealBloomPass(new Vector2(size.w, size.h), 0.7, 0.5, 0.72)
      composer.addPass(bloom)
      composer.addPass(new OutputPass())
      composer.setPixelRatio(renderer.getPixelRatio())
      composer.setSize(size.w, size.h)
    }
  }

  const layOut = () => {
    size = { w: Math.max(1, stage.clientWidth), h: Math.max(1, stage.clientHeight) }
    const sig = signatureLayout(size.w, size.h)
    signature.style.setProperty('--word', `${sig.word}px`)
    signature.style.setProperty('--second', `${sig.second}px`)
    signature.style.setProperty('--motto', `${sig.motto}px`)
    signature.style.setProperty('--gap', `${sig.gap}px`)
    signature.style.setProperty('--bottom', `${sig.bottom}px`)
    camera.aspect = size.w / size.h
    camera.updateProjectionMatrix()
    applyTier()
  }

  const frameCamera = (m: Moment) => {
    const f = cameraFrame(size.w, size.h)
    const closer = 1 - 0.27 * m.focus
    camera.position.set(-0.6 * m.focus, -f.shiftY + 0.5 * m.focus, f.distance * closer)
    camera.lookAt(-0.6 * m.focus, -f.shiftY + 0.5 * m.focus, 0)
  }

  const pose = (m: Moment, seconds: number) => {
    const intro = phaseAt(t) === 'intro'
    if (!intro) pointer.set(0, 0)
    tilt.lerp(pointer, 0.08)
    root.rotation.set(-tilt.y * 0.08, 0.17 * Math.sin(seconds * 0.25) + Math.sin(seconds * 0.11) * 0.05 + tilt.x * 0.16, 0)
    phone.rotation.y = -0.65 * m.exploded
    inside.visible = m.inside > 0.001
    boardMaterial.opacity = m.inside
    ;(battery.material as MeshStandardMaterial).opacity = m.inside
    top.position.z = 0.62 * m.exploded
    battery.position.z = 0.08 + 0.28 * m.exploded
    screen.position.set(-0.9 * m.exploded, 0.08 * m.exploded, 2.1 * m.exploded)
    // The front glass remains only below the bar while it sweeps.
    bar.visible = m.barVisible
    bar.position.y = m.barY
    screen.visible = m.inside < 0.999 || m.barVisible || m.exploded > 0.001
    glassMaterial.opacity = m.barVisible ? 0.96 : 0.96 * (1 - m.inside)
    phone.updateMatrixWorld()
    const cut = m.barVisible ? m.barY : 1000
    glassClip.set(new Vector3(0, -1, 0), cut).applyMatrix4(phone.matrixWorld)
    insideClip.set(new Vector3(0, 1, 0), m.barVisible ? -m.barY : 1000).applyMatrix4(phone.matrixWorld)
    // Lens: shown, moved from the upper left over the phone to beside its right edge, iris.
    lens.visible = m.lensShown > 0.001
    lens.scale.setScalar(0.6 + 0.4 * m.lensShown)
    lens.position.set(-0.6 + 3.2 * m.lensMove, 1.7 - 0.6 * m.lensMove, 1.6)
    lens.rotation.z = seconds * 0.05
    reticle.rotation.z = -seconds * 0.12
    const irisOpen = m.iris * (1 - 0.25 * m.reread)
    blades.children.forEach((b, i) => (b.rotation.z = (i * Math.PI) / 4 + 0.9 * (1 - irisOpen)))
    ringMaterial.opacity = m.lensShown
    bladeMaterial.opacity = m.lensShown
    ;(lensView.material as MeshBasicMaterial).opacity = lensTarget ? m.iris : 0
    ;(readingGlow.material as MeshBasicMaterial).opacity = 0.6 * m.lensPulse * m.lensShown
    reticleMaterial.opacity = 0.7 * m.lensShown * (1 + 0.4 * m.reread)
    ;(reticleGlow.material as MeshBasicMaterial).opacity = 0.08 + 0.18 * m.reread
    lensLight.intensity = 1.5 * m.lensShown
    lensLight.position.copy(lens.position)
    lensSubject.rotation.z = seconds * 0.05
    // Energy along the traces.
    traceMaterial.opacity = 0.25 + 0.75 * m.energy
    dotMaterial.opacity = m.energy
    traceLines.forEach(({ points, dot }, i) => {
      const f = (seconds * 0.6 + i * 0.31) % 1
      const at = Math.min(points.length - 2, Math.floor(f * (points.length - 1)))
      dot.position.lerpVectors(points[at], points[at + 1], f * (points.length - 1) - at)
    })
    // The stream into the mark's outline.
    streamMaterial.opacity = m.stream
    stream.visible = m.stream > 0.001
    if (stream.visible) {
      const p = streamGeometry.getAttribute('position') as Float32BufferAttribute
      for (let i = 0; i < streamCount * 3; i++) {
        const k = Math.min(1, Math.max(0, m.streamProgress * 1.3 - ((i / 3) % 17) / 55))
        p.array[i] = streamFrom[i] + (streamTo[i] - streamFrom[i]) * k
      }
      p.needsUpdate = true
    }
    // The mark and what comes with it.
    mark.visible = m.mark > 0.001
    mark.position.set(0, 0, 1.2 - 0.6 * m.mark)
    mark.scale.setScalar(0.85 + 0.15 * m.mark)
    metalMaterial.opacity = m.mark
    darkMaterial.opacity = m.mark
    ;(markBar.material as MeshBasicMaterial).opacity = m.mark
    strokes.forEach((s, i) => ((s.material as MeshBasicMaterial).opacity = m.mark * (0.9 - i * 0.25)))
    ;(markGlow.material as MeshBasicMaterial).opacity = 0.12 * m.mark
    markLights.forEach((l) => (l.intensity = 2.5 * m.mark))
    sheen.value = Math.sin(seconds * 0.3) * 1.2
    ;(markSweep.material as MeshBasicMaterial).opacity = m.sweep === null ? 0 : 0.35 * Math.sin(m.sweep * Math.PI)
    markSweep.position.x = m.sweep === null ? 0 : -1.6 + 3.2 * m.sweep
    // The phone gives way to the mark at the end.
    phone.visible = m.mark < 0.999
    phone.scale.setScalar(1 - 0.3 * m.mark)
    outlineMaterial.opacity = 0.85 * (1 - m.mark)
    orbit.visible = m.orbit > 0.001
    orbit.scale.setScalar(0.6 + 0.4 * m.orbit)
    orbitMaterial.opacity = 0.6 * m.orbit
    orbitOuterMaterial.opacity = 0.25 * m.orbit
    comets.forEach((c, i) => {
      c.holder.rotation.z = seconds * 0.6 + i * Math.PI
      c.material.opacity = m.orbit
    })
    farDust.rotation.y = seconds * 0.01
    if (bloom) bloom.strength = 0.7 + 0.5 * m.reread
    signature.style.opacity = String(m.signature)
    frameCamera(m)
  }

  // The lost-context event comes a task after the loss: a frame in between
  // must not draw (the library would compile into a dead context).
  const context = renderer.getContext()
  const draw = (now: number) => {
    if (context.isContextLost()) {
      fallBack()
      return
    }
    const m = momentAt(t)
    pose(m, t)
    const s = tiers[tier]
    if (background && backgroundTexture && now - backgroundDrawn >= 1000 / s.backgroundRate) {
      background.draw(t)
      backgroundTexture.needsUpdate = true
      backgroundDrawn = now
    }
    if (lensTarget && lens.visible && now - lensDrawn >= 1000 / 24) {
      renderer.setRenderTarget(lensTarget)
      renderer.render(lensScene, lensCamera)
      renderer.setRenderTarget(null)
      lensDrawn = now
    }
    if (composer) composer.render()
    else renderer.render(scene, camera)
    stage.dataset.phase = phaseAt(t)
  }

  const frame = (now: number) => {
    frameRequest = 0
    if (disposed || lost || motion !== 'running') return
    const dt = lastFrame === null ? 0 : (now - lastFrame) / 1000
    t = advance(t, dt)
    if (background) background.setPointer(pointer.x, pointer.y, Math.min(dt, 0.25))
    draw(now)
    if (lost) return
    if (lastFrame !== null) {
      const changed = governor.feed(now, now - lastFrame)
      if (changed !== null) {
        tier = changed
        layOut()
      }
    }
    lastFrame = now
    frameRequest = requestAnimationFrame(frame)
  }

  const updateMotion = () => {
    if (disposed || lost) return
    if (stage.dataset.state !== 'ready') return
    const next = motionState(reduced, paused, pageHidden || outOfView)
    if (next === motion && (next !== 'running' || frameRequest)) return
    const was = motion
    motion = next
    stage.dataset.motion = motion
    governor.reset()
    if (frameRequest) cancelAnimationFrame(frameRequest)
    frameRequest = 0
    lastFrame = null
    if (motion === 'reduced') {
      if (was !== 'reduced' || t < finalTime) t = Math.max(t, finalTime)
      draw(performance.now())
    } else if (motion === 'running') {
      frameRequest = requestAnimationFrame(frame)
    }
  }

  // Events.
  const onVisibility = () => {
    pageHidden = document.visibilityState === 'hidden'
    updateMotion()
  }
  const onReduced = (e: MediaQueryListEvent) => {
    reduced = e.matches
    updateMotion()
  }
  const onPointer = (e: PointerEvent) => {
    if (phaseAt(t) !== 'intro') return
    const r = stage.getBoundingClientRect()
    pointer.set(((e.clientX - r.left) / r.width) * 2 - 1, -(((e.clientY - r.top) / r.height) * 2 - 1))
  }
  const onLeave = () => pointer.set(0, 0)
  const onLost = (e: Event) => {
    e.preventDefault()
    fallBack()
  }
  function fallBack() {
    if (lost) return
    lost = true
    if (frameRequest) cancelAnimationFrame(frameRequest)
    frameRequest = 0
    signature.style.opacity = '1'
    stage.dataset.state = 'fallback'
  }
  document.addEventListener('visibilitychange', onVisibility)
  reducedQuery?.addEventListener?.('change', onReduced)
  stage.addEventListener('pointermove', onPointer)
  stage.addEventListener('pointerleave', onLeave)
  canvas.addEventListener('webglcontextlost', onLost)
  const intersection =
    typeof IntersectionObserver === 'function'
      ? new IntersectionObserver((entries) => {
          outOfView = !entries[entries.length - 1].isIntersecting
          updateMotion()
        })
      : null
  intersection?.observe(stage)
  let resizeQueued = false
  const resize =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          if (resizeQueued) return
          resizeQueued = true
          requestAnimationFrame(() => {
            resizeQueued = false
            if (disposed || lost) return
            if (stage.clientWidth === size.w && stage.clientHeight === size.h) return
            layOut()
            if (motion !== 'running') draw(performance.now())
          })
        })
      : null

  layOut()
  resize?.observe(stage)
  // The shaders compile off the page's thread where the driver can; the
  // first frame (and "ready") waits for them instead of freezing the page.
  motion = 'hidden'
  stage.dataset.motion = motion
  const begin = () => {
    if (disposed || lost) return
    draw(performance.now())
    if (lost) return
    stage.dataset.state = 'ready'
    updateMotion()
  }
  // Everything the opening will show is compiled now, not when it appears.
  const hidden: Object3D[] = []
  scene.traverse((o) => {
    if (!o.visible) {
      hidden.push(o)
      o.visible = true
    }
  })
  const compiling = renderer.compileAsync(scene, camera)
  hidden.forEach((o) => (o.visible = false))
  compiling.then(begin, begin)

  return {
    setPaused(value: boolean) {
      paused = value
      updateMotion()
    },
    dispose() {
      if (disposed) return
      disposed = true
      if (frameRequest) cancelAnimationFrame(frameRequest)
      frameRequest = 0
      document.removeEventListener('visibilitychange', onVisibility)
      reducedQuery?.removeEventListener?.('change', onReduced)
      stage.removeEventListener('pointermove', onPointer)
      stage.removeEventListener('pointerleave', onLeave)
      canvas.removeEventListener('webglcontextlost', onLost)
      intersection?.disconnect()
      resize?.disconnect()
      composer?.dispose()
      bloom?.dispose()
      lensTarget?.dispose()
      backgroundTexture?.dispose()
      key.shadow.map?.dispose()
      owned.forEach((x) => x.dispose())
      renderer.dispose()
      renderer.forceContextLoss()
      stage.dataset.state = 'disposed'
    },
  }
}

