// Small page helpers shared by the frames.

// The id of the place, ahead of the window's title bar, where a frame puts
// its skip link, so that the link is the window's first Tab stop.
export const skipLinkSlot = 'atalho-da-janela'

// The page's local storage, or null where the page may not use it.
export function localStore(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

// Focuses the element (made focusable when it is not); false when there is none.
export function focusElement(el: HTMLElement | null | undefined): boolean {
  if (!el) return false
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
  el.focus()
  return true
}

// The first heading inside the region with this id, else the region itself.
export function focusFirstHeading(regionId: string, headings = 'h1, h2, h3, h4, h5, h6'): boolean {
  const region = document.getElementById(regionId)
  return focusElement(region?.querySelector<HTMLElement>(headings)) || focusElement(region)
}
