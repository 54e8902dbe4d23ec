import type { InjectionKey, Ref } from 'vue'

// The workbench's theme, which the title bar outside the workbench follows.
export const benchThemeKey: InjectionKey<Ref<string>> = Symbol('bench-theme')
