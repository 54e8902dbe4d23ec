import { hasExactKeys } from './json'

// The reply of `desktop_bootstrap`, taken only when it has exactly its two
// keys in the expected shapes.
export interface DesktopInfo {
  version: string
  platform: string
}

const versionPattern = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.-]+)*$/
const platformPattern = /^[a-z][a-z0-9_-]{0,31}$/

export function isDesktopInfo(value: unknown): value is DesktopInfo {
  if (!hasExactKeys(value, ['version', 'platform'])) return false
  const { version, platform } = value
  return (
    typeof version === 'string' &&
    version.length <= 64 &&
    versionPattern.test(version) &&
    typeof platform === 'string' &&
    platformPattern.test(platform)
  )
}
