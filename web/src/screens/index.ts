import type { Component } from 'vue'
import AndroidPage from './android/AndroidPage.vue'
import RepairPage from './atendimento/RepairPage.vue'
import HelpPage from './help/HelpPage.vue'
import HomePage from './home/HomePage.vue'
import IphonePage from './iphone/IphonePage.vue'
import ProfilePage from './profile/ProfilePage.vue'
import ScreenFrame from './ScreenFrame.vue'
import SettingsPage from './settings/SettingsPage.vue'
import UartPage from './uart/UartPage.vue'

// The screen of each route; a route without a screen of its own yet shows the
// bare frame with its heading. They load with the workbench, so the focus can
// go to a screen's heading as soon as the route changes.
const screens: Record<string, Component> = {
  '/android': AndroidPage,
  '/iphone-panic': IphonePage,
  '/': HomePage,
  '/atendimento': RepairPage,
  '/configuracoes': SettingsPage,
  '/perfil': ProfilePage,
  '/ajuda': HelpPage,
  '/uart': UartPage,
}

export function screenComponent(path: string): { component: Component; framed: boolean } {
  const own = screens[path]
  return own ? { component: own, framed: false } : { component: ScreenFrame, framed: true }
}
