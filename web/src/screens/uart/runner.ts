// One request at a time per panel: a reply that arrives after a newer task
// started, or after the panel went away, is dropped.
import { reactive } from 'vue'
import { failureText } from '../../shared/workspace'

export interface Runner {
  state: { busy: boolean; error: string; notice: string }
  run(task: () => Promise<string | void>): Promise<void>
  fail(message: string): void
  note(message: string): void
  dispose(): void
}

export function createRunner(): Runner {
  const state = reactive({ busy: false, error: '', notice: '' })
  let generation = 0
  let alive = true
  return {
    state,
    async run(task) {
      if (state.busy || !alive) return
      const mine = ++generation
      state.busy = true
      state.error = ''
      state.notice = ''
      try {
        const notice = await task()
        if (alive && mine === generation && notice) state.notice = notice
      } catch (error) {
        if (alive && mine === generation) state.error = failureText(error)
      } finally {
        if (mine === generation) state.busy = false
      }
    },
    fail(message) {
      state.notice = ''
      state.error = message
    },
    note(message) {
      state.error = ''
      state.notice = message
    },
    dispose() {
      alive = false
      generation++
    },
  }
}
