// Which key presses the title bar turns into a fullscreen switch.
export interface KeyLike {
  key: string
  defaultPrevented: boolean
  repeat: boolean
  ctrlKey: boolean
  altKey: boolean
  metaKey: boolean
}

export function titlebarKeyAction(e: KeyLike, fullscreen: boolean, dialogOpen: boolean): 'fullscreen' | null {
  if (e.defaultPrevented || e.repeat || e.ctrlKey || e.altKey || e.metaKey) return null
  if (e.key === 'F11') return 'fullscreen'
  if (e.key === 'Escape' && fullscreen && !dialogOpen) return 'fullscreen'
  return null
}
