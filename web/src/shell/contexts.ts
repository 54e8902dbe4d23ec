import type { InjectionKey, Ref } from 'vue'

// The workbench's theme, which the title bar outside the workbench follows.
export const benchThemeKey: InjectionKey<Ref<string>> = Symbol('bench-theme')

// A layer over the whole workbench, below the window's title bar, for the
// dialogs of the pages, which keep the window's own controls in reach: while
// a dialog holds it, the workbench behind is inert. Dialogs take it through
// useLayerDialog (layer-dialog.ts).
export interface BenchLayer {
  target: string
  hold(): () => void
}
export const benchLayerKey: InjectionKey<BenchLayer> = Symbol('bench-layer')

// Whether something of the pages lies over the whole workbench, its dialogs
// included (the reconnecting card). A view that the window draws above the
// pages would hide it, so such a view steps out of sight meanwhile.
export const benchCoveredKey: InjectionKey<Readonly<Ref<boolean>>> = Symbol('bench-covered')
