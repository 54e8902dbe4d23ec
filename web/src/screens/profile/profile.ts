import type { AuthUser } from '../../auth/snapshot'

export function displayName(user: AuthUser | null): string {
  if (!user) return ''
  return [user.name, user.profile?.surname ?? '']
    .map((s) => (typeof s === 'string' ? s.trim() : ''))
    .filter((s) => s !== '')
    .join(' ')
}

export function handle(user: AuthUser | null): string {
  const login = user?.profile?.login
  return typeof login === 'string' ? login.trim().replace(/^@+/, '') : ''
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== '')
  if (words.length === 0) return ''
  const first = Array.from(words[0])[0]
  const last = words.length >= 2 ? Array.from(words[words.length - 1])[0] : ''
  return (first + last).toLocaleUpperCase('pt-BR')
}

// Only raster images in a data URL: no SVG (it can carry script) and nothing
// fetched from elsewhere.
const acceptedAvatar = /^data:image\/(png|jpeg|webp|gif|avif);base64,/

export function acceptAvatar(reply: unknown): string {
  return typeof reply === 'string' && acceptedAvatar.test(reply) ? reply : ''
}
