// The brand mark the opening ends on, the orbit around it, and how each
// moment poses them.
import {
  AdditiveBlending, BufferGeometry, CircleGeometry, ExtrudeGeometry, Float32BufferAttribute, Group, Mesh, MeshBasicMaterial,
  MeshStandardMaterial, PlaneGeometry, PointLight, Points, PointsMaterial, RingGeometry,
} from 'three'
import { brushedMetalPicture } from './pictures'
import { add, chevron, type Kit } from './scene-kit'
import type { Moment } from './timeline'

export interface Mark {
  mark: Group
  metalMaterial: MeshStandardMaterial
  sheen: { value: number } // where the metal's highlight band lies
  darkMaterial: MeshStandardMaterial
  markBar: Mesh
  strokes: Mesh[]
  markGlow: Mesh
  markSweep: Mesh
}

// Metal peak, inner peak, dark inside, glowing bar, guide strokes, wide glow, light sweep.
export function buildMark(kit: Kit, root: Group): Mark {
  const mark = new Group()
  root.add(mark)
  const metal = kit.texture(brushedMetalPicture())
  const metalMaterial = kit.own(new MeshStandardMaterial({ color: 0xc8d2de, map: metal, metalness: 1, roughness: 0.32, transparent: true }))
  const sheen = { value: 0 }
  addSheen(metalMaterial, sheen)
  add(mark, kit.mesh(new ExtrudeGeometry(chevron(1.1, 0.32), { depth: 0.2, bevelEnabled: true, bevelSize: 0.03, bevelThickness: 0.03 }), metalMaterial))
  add(mark, kit.mesh(new ExtrudeGeometry(chevron(0.62, 0.2), { depth: 0.24, bevelEnabled: false }), metalMaterial), 0, -0.12, 0)
  const darkMaterial = kit.own(new MeshStandardMaterial({ color: 0x080b12, roughness: 0.6, transparent: true }))
  add(mark, kit.mesh(new ExtrudeGeometry(chevron(0.3, 0.3), { depth: 0.26, bevelEnabled: false }), darkMaterial), 0, -0.25, 0)
  const markBar = add(mark, kit.mesh(new PlaneGeometry(2.2, 0.09), kit.glowMaterial(0x6ff0ff, 0)), 0, -0.1, 0.3)
  markBar.rotation.z = 0.42
  const strokes = [0, 1, 2].map((i) => add(mark, kit.mesh(new PlaneGeometry(1.6 - i * 0.4, 0.03), kit.glowMaterial(0x5fd8ff, 0)), 0, -0.85 - i * 0.14, 0.1))
  const markGlow = add(mark, kit.mesh(new CircleGeometry(2.6, 48), kit.glowMaterial(0x1d6cff, 0)), 0, 0, -0.1)
  const markSweep = add(mark, kit.mesh(new PlaneGeometry(0.35, 3), kit.glowMaterial(0xffffff, 0)), 0, 0, 0.32)
  markSweep.rotation.z = -0.5
  return { mark, metalMaterial, sheen, darkMaterial, markBar, strokes, markGlow, markSweep }
}

// A slowly moving broad highlight and a darker lower band over the metal's lighting.
function addSheen(material: MeshStandardMaterial, sheen: { value: number }): void {
  material.onBeforeCompile = (shader) => {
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
}

export interface Orbit {
  orbit: Group
  orbitMaterial: MeshBasicMaterial
  orbitOuterMaterial: MeshBasicMaterial
  comets: { holder: Group; material: PointsMaterial }[]
}

// The orbit ring and its comets.
export function buildOrbit(kit: Kit, root: Group): Orbit {
  const orbit = new Group()
  root.add(orbit)
  orbit.rotation.x = 1.2
  const orbitMaterial = kit.glowMaterial(0x4fc8ff, 0)
  const orbitOuterMaterial = kit.glowMaterial(0x4fc8ff, 0)
  add(orbit, kit.mesh(new RingGeometry(2.9, 2.93, 128), orbitMaterial))
  add(orbit, kit.mesh(new RingGeometry(3.15, 3.16, 128), orbitOuterMaterial))
  const comets = [0, Math.PI].map((start) => {
    const { points, material } = comet(kit, start)
    const holder = new Group()
    holder.add(points)
    orbit.add(holder)
    return { holder, material }
  })
  return { orbit, orbitMaterial, orbitOuterMaterial, comets }
}

// Forty points on the ring behind `start`, fading to the tail.
function comet(kit: Kit, start: number) {
  const n = 40
  const positions = new Float32Array(n * 3)
  const colours = new Float32Array(n * 3)
  for (let i = 0; i < n; i++) {
    const a = start - (i / n) * 0.9
    positions.set([Math.cos(a) * 2.915, Math.sin(a) * 2.915, 0], i * 3)
    const f = 1 - i / n
    colours.set([0.5 * f, 0.9 * f, f], i * 3)
  }
  const g = kit.own(new BufferGeometry())
  g.setAttribute('position', new Float32BufferAttribute(positions, 3))
  g.setAttribute('color', new Float32BufferAttribute(colours, 3))
  const material = kit.own(new PointsMaterial({ size: 0.09, vertexColors: true, transparent: true, blending: AdditiveBlending, depthWrite: false }))
  return { points: new Points(g, material), material }
}

// The mark and what comes with it.
export function poseMark(k: Mark, lights: PointLight[], m: Moment, seconds: number): void {
  k.mark.visible = m.mark > 0.001
  k.mark.position.set(0, 0, 1.2 - 0.6 * m.mark)
  k.mark.scale.setScalar(0.85 + 0.15 * m.mark)
  k.metalMaterial.opacity = m.mark
  k.darkMaterial.opacity = m.mark
  ;(k.markBar.material as MeshBasicMaterial).opacity = m.mark
  k.strokes.forEach((s, i) => ((s.material as MeshBasicMaterial).opacity = m.mark * (0.9 - i * 0.25)))
  ;(k.markGlow.material as MeshBasicMaterial).opacity = 0.12 * m.mark
  lights.forEach((l) => (l.intensity = 2.5 * m.mark))
  k.sheen.value = Math.sin(seconds * 0.3) * 1.2
  ;(k.markSweep.material as MeshBasicMaterial).opacity = m.sweep === null ? 0 : 0.35 * Math.sin(m.sweep * Math.PI)
  k.markSweep.position.x = m.sweep === null ? 0 : -1.6 + 3.2 * m.sweep
}

export function poseOrbit(o: Orbit, m: Moment, seconds: number): void {
  o.orbit.visible = m.orbit > 0.001
  o.orbit.scale.setScalar(0.6 + 0.4 * m.orbit)
  o.orbitMaterial.opacity = 0.6 * m.orbit
  o.orbitOuterMaterial.opacity = 0.25 * m.orbit
  o.comets.forEach((c, i) => {
    c.holder.rotation.z = seconds * 0.6 + i * Math.PI
    c.material.opacity = m.orbit
  })
}
