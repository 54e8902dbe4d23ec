import { onBeforeUnmount, onMounted, ref, type Ref, shallowRef, type ShallowRef, watch } from 'vue'
import type { TaskRunner } from '../../records/task-runner'
import { listen, type Unlisten } from '../../shared/bridge'
import { failureText, workspaceRequest } from '../../shared/workspace'

// A job's start reply and its events travel apart, and the events may come
// first: the reply is the job's state when it started, while every later
// change arrives as an event. So once an event of the started session is
// held, the reply is older news and is dropped.
export function stateAfterStart<T extends { session_id: string }>(held: T | null, reply: T | null): T | null {
  return held && reply && held.session_id === reply.session_id ? held : reply
}

export interface FollowedJob<S> {
  readonly state: ShallowRef<S | null>
  // Settles once the panel listens to the job's events (or could not). A
  // start sent before then could finish, with its last event, unheard: the
  // panel would show the job running for ever.
  readonly subscribed: Promise<void>
  // The state read's failure, shown until the technician's next action.
  readonly readError: Ref<string>
}

// A panel's view of a job that runs in the backend: its events while the
// panel is shown, and the job's state read once on mount. That read holds no
// button: a click that lands while it is out is the technician's and must not
// be dropped by the runner as busy. Its reply fills only a state that nothing
// newer has set.
export function followJob<S>(options: {
  event: string
  operation: string
  runner: TaskRunner
  accepts: (payload: unknown, held: S | null) => boolean
  from: (payload: unknown) => S | null
}): FollowedJob<S> {
  const state = shallowRef<S | null>(null) as ShallowRef<S | null>
  const readError = ref('')
  watch(
    () => options.runner.busy,
    (busy) => {
      if (busy) readError.value = ''
    },
  )
  let unlisten: Unlisten | null = null
  let removed = false
  let listening: () => void = () => {}
  const subscribed = new Promise<void>((resolve) => (listening = resolve))
  onMounted(async () => {
    try {
      const off = await listen(options.event, (payload) => {
        if (options.accepts(payload, state.value)) state.value = options.from(payload)
      })
      if (removed) off()
      else unlisten = off
    } catch {
      // Without the event the panel shows what the state read returns.
    }
    listening()
    try {
      const reply = await workspaceRequest({ operation: options.operation })
      if (!removed && state.value === null) state.value = options.from(reply)
    } catch (error) {
      if (!removed) readError.value = failureText(error)
    }
  })
  // The job goes on in the backend; only the subscription ends here.
  onBeforeUnmount(() => {
    removed = true
    unlisten?.()
  })
  return { state, subscribed, readError }
}
