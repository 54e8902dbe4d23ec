// What every part of the brand scene builds with: a kit that remembers each
// geometry, material and texture it hands out, so the scene can release them
// all at once, and the two outlines its solids are extruded from.
import {
  AdditiveBlending, BufferGeometry, CanvasTexture, Material, Mesh, MeshBasicMaterial, Object3D, Shape, SRGBColorSpace,
} from 'three'

export type Disposable = { dispose(): void }

export class Kit {
  private readonly owned: Disposable[] = []

  own<T extends Disposable>(x: T): T {
    this.owned.push(x)
    return x
  }

  texture(source: HTMLCanvasElement): CanvasTexture {
    const t = this.own(new CanvasTexture(source))
    t.colorSpace = SRGBColorSpace
    t.anisotropy = 4
    return t
  }

  // A solid part: casts and takes the key light's shadow.
  mesh(g: BufferGeometry, m: Material): Mesh {
    this.own(g)
    this.own(m)
    const x = new Mesh(g, m)
    x.castShadow = true
    x.receiveShadow = true
    return x
  }

  // Light that adds to what is behind it and hides nothing.
  glowMaterial(colour: number, opacity = 1): MeshBasicMaterial {
    return this.own(new MeshBasicMaterial({ color: colour, transparent: true, opacity, blending: AdditiveBlending, depthWrite: false }))
  }

  dispose(): void {
    this.owned.forEach((x) => x.dispose())
  }
}

export function add<T extends Object3D>(parent: Object3D, o: T, x = 0, y = 0, z = 0): T {
  o.position.set(x, y, z)
  parent.add(o)
  return o
}

export function roundedRect(w: number, h: number, r: number): Shape {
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

export function chevron(outer: number, inner: number): Shape {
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
