// The reply of `desktop_bootstrap`, taken only when it has exactly its two
// keys in the expected shapes.
export interface DesktopInfo {
  version: string
  platform: string
}

const versionPattern = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.-]+)*$/
const platformPattern = /^[a-z][a-z0-9_-]{0,31}$/

export function isDesktopInfo(value: unknown): value is DesktopInfo {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false
  const keys = Object.keys(value)
  if (keys.length !== 2 || !keys.includes('version') || !keys.includes('platform')) return false
  const { version, platform } = value as Record<string, unknown>
  return (
    typeof version === 'string' &&
    version.length <= 64 &&
    versionPattern.test(version) &&
    typeof platform === 'string' &&
    platformPattern.test(platform)
  )
}
