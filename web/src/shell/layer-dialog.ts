// How a dialog of the pages takes the workbench's layer. The layer covers the
// whole workbench but not the window's title bar, so the window can still be
// moved, minimised and closed (and F11 still works) while a dialog is open.
// While a dialog holds the layer, the workbench behind it is inert, its skip
// link included, and so is every older dialog, so only the newest is in reach
// and in the accessibility tree; Tab and Escape belong to the newest dialog
// wherever the focus is in this document: Tab goes round its own controls and
// Escape closes it; and once it is closed, the focus goes back to the control
// that opened it, or, when that control is gone, to where focusLostControl
// puts it.
import { inject, nextTick, onBeforeUnmount, onDeactivated, type Ref, watch } from 'vue'
import { focusFirstHeading } from '../shared/dom'
import { type BenchLayer, benchLayerKey } from './contexts'

export interface LayerDialogOptions {
  // Whether the dialog is shown; a dialog that lives only while it is shown
  // passes a constant true.
  open: Ref<boolean>
  // The element with the dialog's role.
  box: Ref<HTMLElement | null>
  // What Escape does, and what happens when the screen behind is put away.
  close: () => void
  // Where the focus goes when it opens; else its first control.
  first?: () => HTMLElement | null
  // The workbench passes the layer it provides; a screen's dialog finds it.
  layer?: BenchLayer | null
  // Whether the window lays a view of its own over the dialog's body now (or
  // is about to), above every element of the pages, so that no dialog opened
  // over this one could be seen.
  underWindowView?: () => boolean
}

// Where Tab goes from the stop at `at` (-1: the focus is on none of them)
// among `count` stops: the index to focus, or null to leave it to the
// browser, which moves between the dialog's own stops by itself.
export function wrapTab(at: number, count: number, back: boolean): number | null {
  if (count === 0) return null
  if (at < 0) return back ? count - 1 : 0
  if (back) return at === 0 ? count - 1 : null
  return at === count - 1 ? 0 : null
}

const candidates = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]'

function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(candidates)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && !el.closest('[inert]'),
  )
}

// Tab on the window, not on the box: a click on the dialog's own text leaves
// the focus on the body, from where the browser would go on from the clicked
// point and out of the dialog.
function holdTab(event: KeyboardEvent, box: HTMLElement) {
  const stops = tabStops(box)
  const next = wrapTab(stops.indexOf(document.activeElement as HTMLElement), stops.length, event.shiftKey)
  if (stops.length === 0) event.preventDefault()
  if (next === null) return
  event.preventDefault()
  stops[next].focus()
}

interface OpenDialog {
  box: Ref<HTMLElement | null>
  // Puts the focus where the dialog takes it on opening; whether it is now inside.
  enter: () => boolean
  underWindowView: () => boolean
}

// The dialogs open now, the newest last.
const stack: OpenDialog[] = []

// Only the newest dialog is live; the ones below it wait, inert, until it
// closes. No one else sets `inert` on a dialog's own box.
function restack() {
  stack.forEach(({ box }, i) => box.value?.toggleAttribute('inert', i < stack.length - 1))
}

// The main region, whose first heading takes the focus when no dialog can.
const mainRegion = 'bancada-principal'

// Where the focus goes when the control that should take it back is gone
// (its dialog or screen put away with it) or cannot take it: into the newest
// dialog still open, else to the main region's first heading. Left alone, it
// falls to the body, where nothing shows it.
export function focusLostControl() {
  const newest = stack[stack.length - 1]
  if (newest?.enter()) return
  focusFirstHeading(mainRegion)
}

// Whether a dialog open now lies under a view that the window draws above
// the pages.
export function windowViewShown(): boolean {
  return stack.some((d) => d.underWindowView())
}

export function useLayerDialog(options: LayerDialogOptions): { target: string | null } {
  const { open, box, close, first } = options
  const self: OpenDialog = { box, enter, underWindowView: options.underWindowView ?? (() => false) }
  const layer = options.layer !== undefined ? options.layer : inject(benchLayerKey, null)
  let release: (() => void) | null = null
  let opener: HTMLElement | null = null

  function onKey(event: KeyboardEvent) {
    if ((event.key !== 'Escape' && event.key !== 'Tab') || event.defaultPrevented || stack[stack.length - 1] !== self) return
    // Not while the workbench around it is inert (a sign-in being recovered).
    if (box.value?.closest('[inert]')) return
    if (event.key === 'Escape') {
      event.preventDefault()
      close()
    } else if (box.value) {
      holdTab(event, box.value)
    }
  }
  // The box is drawn after the dialog takes the layer, and may be drawn anew;
  // whichever is drawn, it is inert while a newer dialog is open.
  watch(box, () => void (release && restack()), { flush: 'post' })

  function enter(): boolean {
    const el = box.value
    if (!el?.isConnected) return false
    const target = first?.() ?? tabStops(el)[0] ?? el
    if (target === el && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
    target.focus()
    return el.contains(document.activeElement)
  }

  async function take() {
    if (release) return
    opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
    release = layer?.hold() ?? (() => {})
    stack.push(self)
    restack()
    window.addEventListener('keydown', onKey)
    await nextTick()
    if (!release || box.value?.contains(document.activeElement)) return
    enter()
  }

  async function give(restore: boolean) {
    if (!release) return
    release()
    release = null
    stack.splice(stack.indexOf(self), 1)
    box.value?.removeAttribute('inert')
    restack()
    window.removeEventListener('keydown', onKey)
    const back = opener
    opener = null
    if (!restore) return
    await nextTick()
    // Something else took the focus on purpose (a navigation gives it to the
    // new screen's heading); otherwise it fell to the body with the dialog.
    const at = document.activeElement
    if (at && at !== document.body) return
    if (back?.isConnected && !back.closest('[inert]')) back.focus()
    if (document.activeElement !== back) focusLostControl()
  }

  watch(open, (shown) => void (shown ? take() : give(true)), { immediate: true })
  // The shell keeps a screen alive while another is shown; a dialog left
  // open would stay over the next screen and hold the workbench.
  onDeactivated(() => {
    if (!release) return
    void give(false)
    close()
  })
  onBeforeUnmount(() => void give(true))

  return { target: layer?.target ?? null }
}
