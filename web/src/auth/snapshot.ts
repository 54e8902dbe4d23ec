import { hasExactKeys } from '../shared/json'

export type AuthStatus = 'signed_out' | 'pending' | 'ready' | 'reconnecting' | 'error'

export const authErrorCodes = [
  'CONFIGURATION',
  'NETWORK',
  'INVALID_RESPONSE',
  'INVALID_CALLBACK',
  'EXPIRED',
  'CANCELLED',
  'BLOCKED',
  'SESSION_EXPIRED',
  'SESSION_IN_USE',
  'REFRESH_CONFLICT',
  'VAULT_UNAVAILABLE',
  'BROWSER_UNAVAILABLE',
  'BUSY',
  'LOGOUT_OFFLINE',
] as const
export type AuthErrorCode = (typeof authErrorCodes)[number]

export interface AccountProfile {
  surname: string
  login: string
  avatar_id: string | null
}

export interface AuthUser {
  id: string
  name: string
  email: string
  profile?: AccountProfile
}

export interface AuthSnapshot {
  status: AuthStatus
  user: AuthUser | null
  error: AuthErrorCode | null
}

export const signedOut = (): AuthSnapshot => ({ status: 'signed_out', user: null, error: null })
export const failed = (error: AuthErrorCode): AuthSnapshot => ({ status: 'error', user: null, error })

const uuid = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/
const email = /^[^\s@]+@[^\s@]+$/

function isCode(value: unknown): value is AuthErrorCode {
  return typeof value === 'string' && (authErrorCodes as readonly string[]).includes(value)
}

function isProfile(value: unknown): value is AccountProfile {
  return (
    hasExactKeys(value, ['surname', 'login', 'avatar_id']) &&
    typeof value.surname === 'string' &&
    typeof value.login === 'string' &&
    (value.avatar_id === null || (typeof value.avatar_id === 'string' && uuid.test(value.avatar_id)))
  )
}

export function isAuthUser(value: unknown): value is AuthUser {
  const withProfile = typeof value === 'object' && value !== null && 'profile' in value
  const keys = withProfile ? ['id', 'name', 'email', 'profile'] : ['id', 'name', 'email']
  if (!hasExactKeys(value, keys)) return false
  return (
    typeof value.id === 'string' &&
    uuid.test(value.id) &&
    typeof value.name === 'string' &&
    value.name.length <= 512 &&
    typeof value.email === 'string' &&
    value.email.length <= 320 &&
    email.test(value.email) &&
    (!withProfile || isProfile(value.profile))
  )
}

// A status reply as the backend must send it, or null.
export function parseSnapshot(value: unknown): AuthSnapshot | null {
  if (!hasExactKeys(value, ['status', 'user', 'error'])) return null
  const { status, user, error } = value
  if (typeof status !== 'string' || !(error === null || isCode(error))) return null
  const noUser = user === null
  const okUser = noUser || isAuthUser(user)
  if (!okUser) return null
  let valid: boolean
  switch (status) {
    case 'ready':
      valid = error === null && !noUser
      break
    case 'reconnecting':
      valid = error === 'NETWORK' || error === 'VAULT_UNAVAILABLE'
      break
    case 'pending':
      valid = noUser && (error === null || error === 'BROWSER_UNAVAILABLE')
      break
    case 'error':
      valid = noUser && error !== null
      break
    case 'signed_out':
      valid = noUser && (error === null || error === 'CANCELLED' || error === 'LOGOUT_OFFLINE')
      break
    default:
      valid = false
  }
  return valid ? { status: status as AuthStatus, user: user as AuthUser | null, error: error as AuthErrorCode | null } : null
}

// CANCELLED and LOGOUT_OFFLINE are notices, not failures.
export function isFailure(snapshot: AuthSnapshot): boolean {
  return snapshot.error !== null && snapshot.error !== 'CANCELLED' && snapshot.error !== 'LOGOUT_OFFLINE'
}
