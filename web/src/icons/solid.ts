import type { InjectionKey } from 'vue'

// Provided as true by the workbench frame: icons inside it draw the solid set.
export const solidIconsKey: InjectionKey<boolean> = 'icones-solidos' as unknown as InjectionKey<boolean>
