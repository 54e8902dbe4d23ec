// The workbench's keys: arrows, Home and End inside a tab list, Ctrl+K (or
// Cmd+K) for the search dialog and F1 for help.
export type ShellKeyAction =
  | { kind: 'tab'; tab: HTMLElement }
  | { kind: 'search' }
  | { kind: 'help' }

interface KeyLike {
  key: string
  ctrlKey: boolean
  metaKey: boolean
}

export function nextTabIndex(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowRight':
      return (index + 1) % count
    case 'ArrowLeft':
      return (index - 1 + count) % count
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return null
  }
}

export function shellKeyAction(e: KeyLike, focused: Element | null): ShellKeyAction | null {
  if (focused instanceof HTMLElement && focused.getAttribute('role') === 'tab') {
    const list = focused.closest('[role="tablist"]')
    const tabs = list ? Array.from(list.querySelectorAll<HTMLElement>('[role="tab"]')) : []
    const at = tabs.indexOf(focused)
    const next = at >= 0 ? nextTabIndex(e.key, at, tabs.length) : null
    if (next !== null) return { kind: 'tab', tab: tabs[next] }
  }
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') return { kind: 'search' }
  if (e.key === 'F1') return { kind: 'help' }
  return null
}
