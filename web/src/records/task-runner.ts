import { getCurrentInstance, onBeforeUnmount, reactive } from 'vue'
import { failureText } from '../shared/workspace'

export interface TaskRunner {
  readonly busy: boolean
  readonly error: string
  run<T>(task: () => Promise<T>, onSuccess?: (result: T) => void): Promise<T | undefined>
  invalidate(): void
  dispose(): void
}

// One request at a time for a screen or a part of one. A result that arrives
// after a newer run, an invalidate or the owner's unmount is dropped, so a
// slow reply never overwrites what the user asked for since.
export function taskRunner(): TaskRunner {
  let generation = 0
  let disposed = false
  const state = reactive({ busy: false, error: '' })
  const runner: TaskRunner = {
    get busy() {
      return state.busy
    },
    get error() {
      return state.error
    },
    async run<T>(task: () => Promise<T>, onSuccess?: (result: T) => void): Promise<T | undefined> {
      if (state.busy) return undefined
      const mine = ++generation
      state.busy = true
      state.error = ''
      const current = () => !disposed && generation === mine
      try {
        const result = await task()
        if (!current()) return undefined
        onSuccess?.(result)
        return result
      } catch (error) {
        if (current()) state.error = failureText(error)
        return undefined
      } finally {
        if (current()) state.busy = false
      }
    },
    invalidate() {
      generation++
      state.busy = false
      state.error = ''
    },
    dispose() {
      disposed = true
      generation++
    },
  }
  if (getCurrentInstance()) onBeforeUnmount(() => runner.dispose())
  return runner
}
