import { type InjectionKey, type Ref, inject } from 'vue'
import type { AuthUser } from '../auth/snapshot'
import type { PersonalSizes } from './personal'

// What the profile screen reads from the frame: the user's personal sizes and
// the account, with the controller's busy flag and sign-out.
export interface PerfilContext {
  readonly personal: PersonalSizes
  update(sizes: Partial<PersonalSizes>): boolean
  readonly account: AuthUser | null
  readonly accountReady: boolean
  readonly busy: boolean
  logout(): void
}

export const perfilKey: InjectionKey<PerfilContext> = 'perfil' as unknown as InjectionKey<PerfilContext>

export function usePerfil(): PerfilContext {
  const ctx = inject(perfilKey, null)
  if (!ctx) throw new Error('Perfil indisponível.')
  return ctx
}

export const benchThemeKey: InjectionKey<Ref<string>> = Symbol('bench-theme')
