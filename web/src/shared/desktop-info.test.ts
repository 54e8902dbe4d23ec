import { describe, expect, it } from 'vitest'
import { isDesktopInfo } from './desktop-info'

describe('isDesktopInfo', () => {
  it.each([
    [{ version: '0.1.0', platform: 'linux' }, true],
    [{ version: '1.2.3-beta.1+build-7', platform: 'windows' }, true],
    [{ version: '0.1', platform: 'linux' }, false],
    [{ version: '0.1.0-', platform: 'linux' }, false],
    [{ version: '0.1.0', platform: 'Linux' }, false],
    [{ version: '0.1.0', platform: '' }, false],
    [{ version: '0.1.0', platform: 'a'.repeat(33) }, false],
    [{ version: '0.1.0', platform: 'linux', extra: 1 }, false],
    [{ version: `0.1.0-${'a'.repeat(60)}`, platform: 'linux' }, false],
    [['0.1.0', 'linux'], false],
    [null, false],
  ])('%j -> %s', (value, expected) => {
    expect(isDesktopInfo(value)).toBe(expected)
  })
})
