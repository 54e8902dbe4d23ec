import { describe, expect, it } from 'vitest'
import { parseSnapshot } from './snapshot'

const id = '0f8fad5b-d9cb-469f-a165-70867728950e'
const user = { id, name: 'Ana', email: 'ana@oficina.com.br' }
const profile = { surname: 'Souza', login: 'ana', avatar_id: null }

describe('parseSnapshot', () => {
  it.each([
    ['ready with a user', { status: 'ready', user, error: null }, true],
    ['ready with a profile', { status: 'ready', user: { ...user, profile }, error: null }, true],
    ['upper-case id and avatar id', { status: 'ready', user: { ...user, id: id.toUpperCase(), profile: { ...profile, avatar_id: id.toUpperCase() } }, error: null }, true],
    ['reconnecting without a user', { status: 'reconnecting', user: null, error: 'VAULT_UNAVAILABLE' }, true],
    ['reconnecting with a user', { status: 'reconnecting', user, error: 'NETWORK' }, true],
    ['pending, browser unavailable', { status: 'pending', user: null, error: 'BROWSER_UNAVAILABLE' }, true],
    ['signed out after an offline logout', { status: 'signed_out', user: null, error: 'LOGOUT_OFFLINE' }, true],
    ['error with a code', { status: 'error', user: null, error: 'CONFIGURATION' }, true],
    ['an extra key', { status: 'signed_out', user: null, error: null, extra: 1 }, false],
    ['a missing key', { status: 'signed_out', user: null }, false],
    ['profile null', { status: 'ready', user: { ...user, profile: null }, error: null }, false],
    ['profile with an extra key', { status: 'ready', user: { ...user, profile: { ...profile, x: 1 } }, error: null }, false],
    ['avatar id that is no UUID', { status: 'ready', user: { ...user, profile: { ...profile, avatar_id: 'x' } }, error: null }, false],
    ['user id that is no UUID', { status: 'ready', user: { ...user, id: 'abc' }, error: null }, false],
    ['ready without a user', { status: 'ready', user: null, error: null }, false],
    ['ready with an error', { status: 'ready', user, error: 'NETWORK' }, false],
    ['signed out with NETWORK', { status: 'signed_out', user: null, error: 'NETWORK' }, false],
    ['reconnecting without a code', { status: 'reconnecting', user: null, error: null }, false],
    ['pending with a user', { status: 'pending', user, error: null }, false],
    ['error without a code', { status: 'error', user: null, error: null }, false],
    ['unknown code', { status: 'error', user: null, error: 'TEAPOT' }, false],
    ['unknown status', { status: 'waiting', user: null, error: null }, false],
    ['e-mail with two at signs', { status: 'ready', user: { ...user, email: 'a@b@c' }, error: null }, false],
    ['e-mail with a blank', { status: 'ready', user: { ...user, email: 'a b@c' }, error: null }, false],
    ['e-mail of 321 characters', { status: 'ready', user: { ...user, email: 'a'.repeat(315) + '@b.com' }, error: null }, false],
    ['name of 513 characters', { status: 'ready', user: { ...user, name: 'n'.repeat(513) }, error: null }, false],
    ['name of 512 characters', { status: 'ready', user: { ...user, name: 'n'.repeat(512) }, error: null }, true],
    ['an array', [], false],
    ['null', null, false],
  ])('%s', (_name, reply, valid) => {
    expect(parseSnapshot(reply) !== null).toBe(valid)
  })
})
