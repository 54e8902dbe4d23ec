import { type Component, defineAsyncComponent } from 'vue'
import ScreenFrame from './ScreenFrame.vue'

// The screen of each route, fetched when it is first shown; a route without
// a screen of its own yet shows the bare frame with its heading.
const screens: Record<string, Component> = {
  '/': defineAsyncComponent(() => import('./home/HomePage.vue')),
  '/atendimento': defineAsyncComponent(() => import('./atendimento/RepairPage.vue')),
  '/configuracoes': defineAsyncComponent(() => import('./settings/SettingsPage.vue')),
  '/perfil': defineAsyncComponent(() => import('./profile/ProfilePage.vue')),
  '/ajuda': defineAsyncComponent(() => import('./help/HelpPage.vue')),
}

export function screenComponent(path: string): { component: Component; framed: boolean } {
  const own = screens[path]
  return own ? { component: own, framed: false } : { component: ScreenFrame, framed: true }
}
