// The colour mode of the sign-in pages, kept on this computer.
export type ColourMode = 'auto' | 'light' | 'dark'
export const appearanceKey = 'zuriz-vade:appearance'

export function readColourMode(storage: Storage | null): ColourMode {
  try {
    const v = storage?.getItem(appearanceKey)
    return v === 'light' || v === 'dark' ? v : 'auto'
  } catch {
    return 'auto'
  }
}

export function storeColourMode(storage: Storage | null, mode: ColourMode): void {
  try {
    storage?.setItem(appearanceKey, mode)
  } catch {
    // The choice still applies to this page.
  }
}

export function isDark(mode: ColourMode, systemDark: boolean): boolean {
  return mode === 'dark' || (mode === 'auto' && systemDark)
}
