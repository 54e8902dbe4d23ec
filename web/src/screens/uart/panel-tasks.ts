// How a panel of the reader runs its work and says how it went. Requests run
// on the one task runner; what the panel refuses before any request (a form
// that fails its checks, a refused clipboard, a log that cannot be read) runs
// on a second runner of its own, so that a refusal is shown even while a
// request is under way. `done` is the line that tells how the last task ended.
import { ref } from 'vue'
import { taskRunner } from '../../records/task-runner'

export interface PanelTasks {
  readonly busy: boolean
  readonly error: string
  readonly done: string
  // Runs a request unless one is running; `message` gives the line shown
  // when it ends well.
  run<T>(task: () => Promise<T>, message?: (result: T) => string | void): Promise<T | undefined>
  refuse(message: string): void
  // A line about something the panel did without a request.
  note(message: string): void
}

export function panelTasks(): PanelTasks {
  const runner = taskRunner()
  const checks = taskRunner()
  const done = ref('')
  return {
    get busy() {
      return runner.busy
    },
    get error() {
      return checks.error || runner.error
    },
    get done() {
      return done.value
    },
    run(task, message) {
      if (runner.busy) return Promise.resolve(undefined)
      checks.invalidate()
      done.value = ''
      return runner.run(task, (result) => {
        done.value = message?.(result) || ''
      })
    },
    refuse(message) {
      done.value = ''
      void checks.run(() => Promise.reject(new Error(message)))
    },
    note(message) {
      checks.invalidate()
      if (!runner.busy) runner.invalidate()
      done.value = message
    },
  }
}
