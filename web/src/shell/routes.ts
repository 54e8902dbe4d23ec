// The workbench's hash routes, the recent list and the search over them.

export interface RouteInfo {
  path: string
  name: string
  icon: string
  group: 'Geral' | 'Diagnóstico' | 'Sistema'
}

export const routes: readonly RouteInfo[] = [
  { path: '/', name: 'Início', icon: 'home', group: 'Geral' },
  { path: '/atendimento', name: 'Atendimento', icon: 'repair', group: 'Geral' },
  { path: '/uart', name: 'Leitor UART', icon: 'uart', group: 'Diagnóstico' },
  { path: '/android', name: 'Android', icon: 'android', group: 'Diagnóstico' },
  { path: '/iphone-panic', name: 'iPhone', icon: 'iphone', group: 'Diagnóstico' },
  { path: '/configuracoes', name: 'Configurações', icon: 'settings', group: 'Sistema' },
  { path: '/perfil', name: 'Perfil', icon: 'user', group: 'Sistema' },
  { path: '/ajuda', name: 'Ajuda e suporte', icon: 'help', group: 'Sistema' },
]

export const routeGroups = ['Geral', 'Diagnóstico', 'Sistema'] as const

export interface Location {
  path: string
  tab: string
}

// Reads the address fragment ("#/android?tab=hardware"); a path that names no
// route is the home screen.
export function parseFragment(hash: string): Location {
  const raw = hash.startsWith('#') ? hash.slice(1) : hash
  const target = raw === '' ? '/' : raw
  const q = target.indexOf('?')
  const path = q < 0 ? target : target.slice(0, q)
  const query = new URLSearchParams(q < 0 ? '' : target.slice(q + 1))
  return {
    path: routes.some((r) => r.path === path) ? path : '/',
    tab: query.get('tab') ?? '',
  }
}

export function routeFor(path: string): RouteInfo | undefined {
  return routes.find((r) => r.path === path)
}

export const maxRecents = 5

export function pushRecent(list: readonly string[], target: string): string[] {
  return [target, ...list.filter((t) => t !== target)].slice(0, maxRecents)
}

// The name of the route a recent target points at (its part before "?").
export function recentLabel(target: string): string {
  const q = target.indexOf('?')
  return routeFor(q < 0 ? target : target.slice(0, q))?.name ?? target
}

// Lower-cased by the pt-BR rules, accents kept: "inicio" does not find "Início".
export function searchRoutes(query: string): RouteInfo[] {
  const q = query.toLocaleLowerCase('pt-BR')
  return routes.filter((r) => r.name.toLocaleLowerCase('pt-BR').includes(q))
}
