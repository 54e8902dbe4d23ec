import { type InjectionKey, inject } from 'vue'
import type { AuthUser } from '../auth/snapshot'

// A user's text and icon sizes, in percent.
export interface PersonalSizes {
  text: number
  icons: number
}

// What the profile and settings screens read from the frame that hosts them:
// the user's personal sizes and the account, with the sign-in controller's
// busy flag and sign-out. The frame provides it.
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
