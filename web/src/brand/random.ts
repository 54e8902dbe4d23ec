// The generated pictures draw from a 32-bit linear congruential generator
// with a fixed seed each, so they come out the same on every run.

export const seeds = {
  background: 18467,
  stars: 70417,
  galaxyLeft: 8427,
  galaxyRight: 19413,
  brushedMetal: 842,
  board: 419,
} as const

// Numbers in [0, 1).
export function lcg(seed: number): () => number {
  let state = seed >>> 0
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0
    return state / 4294967296
  }
}
