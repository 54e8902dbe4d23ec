// The opening plays once per page load: at the first start of the scene,
// whatever comes of it; every later start shows the final state.
let played = false

export function introOnce(): boolean {
  const first = !played
  played = true
  return first
}
