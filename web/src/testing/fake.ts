// Unit tests reach the fake bridge through here.
import '../../tests/fake-bridge.js'
import type { FakeBridge } from '../../tests/fake-bridge'

export const fake: FakeBridge = (globalThis as unknown as { __fake: FakeBridge }).__fake

// Lets every pending promise callback run.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
