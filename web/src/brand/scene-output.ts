// How the brand scene reaches the canvas at a quality tier: the pixel ratio,
// shadows, how much dust, the background picture, the lens picture and the
// bloom. Everything here is remade when the tier or the stage's size changes.
import { CanvasTexture, type MeshBasicMaterial, SRGBColorSpace, type Texture, Vector2, WebGLRenderer, WebGLRenderTarget } from 'three'
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js'
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js'
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js'
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js'
import { Background } from './pictures'
import { renderScale, type Tier, type TierSettings, tiers } from './quality'
import type { World } from './scene-world'

export interface Size {
  w: number
  h: number
}

export class Output {
  background: Background | null = null // behind everything
  private backgroundTexture: Texture | null = null
  private backgroundDrawn = -Infinity
  lensTarget: WebGLRenderTarget | null = null
  private lensDrawn = -Infinity
  private composer: EffectComposer | null = null
  bloom: UnrealBloomPass | null = null

  constructor(
    private readonly renderer: WebGLRenderer,
    private readonly world: World,
  ) {}

  apply(tier: Tier, size: Size): void {
    const s = tiers[tier]
    this.renderer.setPixelRatio(renderScale(window.devicePixelRatio || 1, tier, size.w, size.h))
    this.setShadows(s)
    this.world.dust.farDust.geometry.setDrawRange(0, s.farDust)
    this.world.dust.nearDust.geometry.setDrawRange(0, s.nearParticles)
    this.makeBackground(s, size)
    this.makeLensTarget(s)
    this.composer?.dispose()
    this.bloom?.dispose()
    this.composer = null
    this.bloom = null
    this.renderer.setSize(size.w, size.h, false)
    if (s.bloom) this.makeComposer(size)
  }

  private setShadows(s: TierSettings): void {
    const key = this.world.lights.key
    this.renderer.shadowMap.enabled = s.shadowMap > 0
    key.castShadow = s.shadowMap > 0
    if (s.shadowMap > 0) {
      key.shadow.mapSize.set(s.shadowMap, s.shadowMap)
      key.shadow.map?.dispose()
      key.shadow.map = null
    }
  }

  private makeBackground(s: TierSettings, size: Size): void {
    this.background = new Background(size.w, size.h, s)
    this.backgroundTexture?.dispose()
    this.backgroundTexture = new CanvasTexture(this.background.canvas)
    this.backgroundTexture.colorSpace = SRGBColorSpace
    this.world.scene.background = this.backgroundTexture
    this.backgroundDrawn = -Infinity
  }

  private makeLensTarget(s: TierSettings): void {
    const { lensView, lensChip } = this.world.lens
    this.lensTarget?.dispose()
    this.lensTarget = s.lensImage > 0 ? new WebGLRenderTarget(s.lensImage, s.lensImage) : null
    const view = lensView.material as MeshBasicMaterial
    view.map = this.lensTarget?.texture ?? null
    view.needsUpdate = true
    lensChip.visible = !this.lensTarget
  }

  private makeComposer(size: Size): void {
    const { scene, camera } = this.world
    this.composer = new EffectComposer(this.renderer)
    this.composer.addPass(new RenderPass(scene, camera))
    this.bloom = new UnrealBloomPass(new Vector2(size.w, size.h), 0.7, 0.5, 0.72)
    this.composer.addPass(this.bloom)
    this.composer.addPass(new OutputPass())
    this.composer.setPixelRatio(this.renderer.getPixelRatio())
    this.composer.setSize(size.w, size.h)
  }

  // The pictures are redrawn at their own rates, slower than the frames.
  render(now: number, t: number, tier: Tier): void {
    const { renderer, world } = this
    const s = tiers[tier]
    if (this.background && this.backgroundTexture && now - this.backgroundDrawn >= 1000 / s.backgroundRate) {
      this.background.draw(t)
      this.backgroundTexture.needsUpdate = true
      this.backgroundDrawn = now
    }
    if (this.lensTarget && world.lens.lens.visible && now - this.lensDrawn >= 1000 / 24) {
      renderer.setRenderTarget(this.lensTarget)
      renderer.render(world.lensPicture.lensScene, world.lensPicture.lensCamera)
      renderer.setRenderTarget(null)
      this.lensDrawn = now
    }
    if (this.composer) this.composer.render()
    else renderer.render(world.scene, world.camera)
  }

  dispose(): void {
    this.composer?.dispose()
    this.bloom?.dispose()
    this.lensTarget?.dispose()
    this.backgroundTexture?.dispose()
  }
}
