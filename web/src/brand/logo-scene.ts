// The brand scene itself: fetched only when the home screen first shows it
// (it carries the 3D library), built on the stage's canvas, and run while it
// can be seen. Everything it makes is released by dispose().
import { type Object3D, Vector2, type WebGLRenderer } from 'three'
import { cameraFrame, motionState, type Motion, signatureLayout } from './layout'
import { Governor, startTier, type Tier } from './quality'
import { Kit } from './scene-kit'
import { Output, type Size } from './scene-output'
import { createRenderer } from './scene-studio'
import { buildWorld, poseWorld, type World } from './scene-world'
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

export function mountLogoScene(options: LogoSceneOptions): LogoScene {
  const renderer = createRenderer(options.canvas)
  const kit = new Kit()
  const world = buildWorld(renderer, kit)
  return new LogoPlayer(options, renderer, kit, world)
}

const stageSize = (stage: HTMLElement): Size => ({ w: Math.max(1, stage.clientWidth), h: Math.max(1, stage.clientHeight) })

// Runs the scene: its clock, whether it moves (reduced motion, paused,
// hidden, out of view), the quality governor, the pointer, resizing, a lost
// context and the release of everything.
class LogoPlayer implements LogoScene {
  private readonly stage: HTMLElement
  private readonly canvas: HTMLCanvasElement
  private readonly signature: HTMLElement
  private readonly output: Output
  private readonly context: WebGLRenderingContext | WebGL2RenderingContext
  private size: Size
  private tier: Tier
  private readonly reducedQuery: MediaQueryList | undefined
  private reduced: boolean
  private paused = false
  private pageHidden = document.visibilityState === 'hidden'
  private outOfView = false
  private motion: Motion = 'running'
  private t: number
  private frameRequest = 0
  private lastFrame: number | null = null
  private disposed = false
  private lost = false
  private readonly pointer = new Vector2()
  private readonly tilt = new Vector2()
  private readonly governor: Governor
  private intersection: IntersectionObserver | null = null
  private resize: ResizeObserver | null = null
  private resizeQueued = false

  constructor(
    { stage, canvas, signature, playIntro }: LogoSceneOptions,
    private readonly renderer: WebGLRenderer,
    private readonly kit: Kit,
    private readonly world: World,
  ) {
    this.stage = stage
    this.canvas = canvas
    this.signature = signature
    this.output = new Output(renderer, world)
    this.size = stageSize(stage)
    this.tier = startTier(navigator.hardwareConcurrency, this.size.h)
    this.reducedQuery = window.matchMedia?.('(prefers-reduced-motion: reduce)')
    this.reduced = this.reducedQuery?.matches ?? false
    this.t = startTime(playIntro, this.reduced)
    this.governor = new Governor(this.tier, performance.now())
    this.context = renderer.getContext()
    this.listen()
    this.layOut()
    this.resize?.observe(stage)
    this.start()
  }

  setPaused(value: boolean): void {
    this.paused = value
    this.updateMotion()
  }

  private layOut(): void {
    this.size = stageSize(this.stage)
    const sig = signatureLayout(this.size.w, this.size.h)
    const style = this.signature.style
    style.setProperty('--word', `${sig.word}px`)
    style.setProperty('--second', `${sig.second}px`)
    style.setProperty('--motto', `${sig.motto}px`)
    style.setProperty('--gap', `${sig.gap}px`)
    style.setProperty('--bottom', `${sig.bottom}px`)
    this.world.camera.aspect = this.size.w / this.size.h
    this.world.camera.updateProjectionMatrix()
    this.output.apply(this.tier, this.size)
  }

  private frameCamera(m: Moment): void {
    const f = cameraFrame(this.size.w, this.size.h)
    const closer = 1 - 0.27 * m.focus
    const camera = this.world.camera
    camera.position.set(-0.6 * m.focus, -f.shiftY + 0.5 * m.focus, f.distance * closer)
    camera.lookAt(-0.6 * m.focus, -f.shiftY + 0.5 * m.focus, 0)
  }

  private pose(m: Moment, seconds: number): void {
    if (phaseAt(this.t) !== 'intro') this.pointer.set(0, 0)
    this.tilt.lerp(this.pointer, 0.08)
    poseWorld(this.world, m, seconds, this.tilt, this.output.lensTarget !== null)
    if (this.output.bloom) this.output.bloom.strength = 0.7 + 0.5 * m.reread
    this.signature.style.opacity = String(m.signature)
    this.frameCamera(m)
  }

  // The lost-context event comes a task after the loss: a frame in between
  // must not draw (the library would compile into a dead context).
  private draw(now: number): void {
    if (this.context.isContextLost()) {
      this.fallBack()
      return
    }
    this.pose(momentAt(this.t), this.t)
    this.output.render(now, this.t, this.tier)
    this.stage.dataset.phase = phaseAt(this.t)
  }

  private readonly frame = (now: number): void => {
    this.frameRequest = 0
    if (this.disposed || this.lost || this.motion !== 'running') return
    const dt = this.lastFrame === null ? 0 : (now - this.lastFrame) / 1000
    this.t = advance(this.t, dt)
    this.output.background?.setPointer(this.pointer.x, this.pointer.y, Math.min(dt, 0.25))
    this.draw(now)
    if (this.lost) return
    if (this.lastFrame !== null) {
      const changed = this.governor.feed(now, now - this.lastFrame)
      if (changed !== null) {
        this.tier = changed
        this.layOut()
      }
    }
    this.lastFrame = now
    this.frameRequest = requestAnimationFrame(this.frame)
  }

  private updateMotion(): void {
    if (this.disposed || this.lost) return
    if (this.stage.dataset.state !== 'ready') return
    const next = motionState(this.reduced, this.paused, this.pageHidden || this.outOfView)
    if (next === this.motion && (next !== 'running' || this.frameRequest)) return
    const was = this.motion
    this.motion = next
    this.stage.dataset.motion = next
    this.governor.reset()
    this.cancelFrame()
    this.lastFrame = null
    if (next === 'reduced') {
      if (was !== 'reduced' || this.t < finalTime) this.t = Math.max(this.t, finalTime)
      this.draw(performance.now())
    } else if (next === 'running') {
      this.frameRequest = requestAnimationFrame(this.frame)
    }
  }

  private cancelFrame(): void {
    if (this.frameRequest) cancelAnimationFrame(this.frameRequest)
    this.frameRequest = 0
  }

  private fallBack(): void {
    if (this.lost) return
    this.lost = true
    this.cancelFrame()
    this.signature.style.opacity = '1'
    this.stage.dataset.state = 'fallback'
  }

  private readonly onVisibility = () => {
    this.pageHidden = document.visibilityState === 'hidden'
    this.updateMotion()
  }
  private readonly onReduced = (e: MediaQueryListEvent) => {
    this.reduced = e.matches
    this.updateMotion()
  }
  private readonly onPointer = (e: PointerEvent) => {
    if (phaseAt(this.t) !== 'intro') return
    const r = this.stage.getBoundingClientRect()
    this.pointer.set(((e.clientX - r.left) / r.width) * 2 - 1, -(((e.clientY - r.top) / r.height) * 2 - 1))
  }
  private readonly onLeave = () => this.pointer.set(0, 0)
  private readonly onLost = (e: Event) => {
    e.preventDefault()
    this.fallBack()
  }

  // At most one layout a frame, however many sizes the stage passes through.
  private readonly onResize = () => {
    if (this.resizeQueued) return
    this.resizeQueued = true
    requestAnimationFrame(() => {
      this.resizeQueued = false
      if (this.disposed || this.lost) return
      if (this.stage.clientWidth === this.size.w && this.stage.clientHeight === this.size.h) return
      this.layOut()
      if (this.motion !== 'running') this.draw(performance.now())
    })
  }

  private listen(): void {
    document.addEventListener('visibilitychange', this.onVisibility)
    this.reducedQuery?.addEventListener?.('change', this.onReduced)
    this.stage.addEventListener('pointermove', this.onPointer)
    this.stage.addEventListener('pointerleave', this.onLeave)
    this.canvas.addEventListener('webglcontextlost', this.onLost)
    if (typeof IntersectionObserver === 'function') {
      this.intersection = new IntersectionObserver((entries) => {
        this.outOfView = !entries[entries.length - 1].isIntersecting
        this.updateMotion()
      })
    }
    this.intersection?.observe(this.stage)
    if (typeof ResizeObserver === 'function') this.resize = new ResizeObserver(this.onResize)
  }

  // The shaders compile off the page's thread where the driver can; the
  // first frame (and "ready") waits for them instead of freezing the page.
  private start(): void {
    this.motion = 'hidden'
    this.stage.dataset.motion = this.motion
    const begin = () => {
      if (this.disposed || this.lost) return
      this.draw(performance.now())
      if (this.lost) return
      this.stage.dataset.state = 'ready'
      this.updateMotion()
    }
    const { scene, camera } = this.world
    // Everything the opening will show is compiled now, not when it appears.
    const hidden: Object3D[] = []
    scene.traverse((o) => {
      if (!o.visible) {
        hidden.push(o)
        o.visible = true
      }
    })
    const compiling = this.renderer.compileAsync(scene, camera)
    hidden.forEach((o) => (o.visible = false))
    compiling.then(begin, begin)
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.cancelFrame()
    document.removeEventListener('visibilitychange', this.onVisibility)
    this.reducedQuery?.removeEventListener?.('change', this.onReduced)
    this.stage.removeEventListener('pointermove', this.onPointer)
    this.stage.removeEventListener('pointerleave', this.onLeave)
    this.canvas.removeEventListener('webglcontextlost', this.onLost)
    this.intersection?.disconnect()
    this.resize?.disconnect()
    this.output.dispose()
    this.world.lights.key.shadow.map?.dispose()
    this.kit.dispose()
    this.renderer.dispose()
    this.renderer.forceContextLoss()
    this.stage.dataset.state = 'disposed'
  }
}
