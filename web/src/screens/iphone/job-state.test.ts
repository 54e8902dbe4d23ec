import { createRenderer, defineComponent, nextTick } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { taskRunner } from '../../records/task-runner'
import { followJob, type FollowedJob } from './job-state'

// The job's state read is held open by the test; events are not sent. The
// subscription is granted at once unless a test holds it.
let answerRead: (reply: unknown) => void = () => {}
let failRead: (error: unknown) => void = () => {}
let holdListen = false
let grantListen: () => void = () => {}
vi.mock('../../shared/bridge', () => ({
  listen: () =>
    holdListen
      ? new Promise((resolve) => (grantListen = () => resolve(() => {})))
      : Promise.resolve(() => {}),
}))
vi.mock('../../shared/workspace', () => ({
  workspaceRequest: () =>
    new Promise((resolve, reject) => {
      answerRead = resolve
      failRead = reject
    }),
  failureText: (error: unknown) => String(error),
}))

// A panel mounted without a page: the renderer's node operations do nothing.
const { createApp } = createRenderer<object, object>({
  createElement: () => ({}),
  createText: () => ({}),
  createComment: () => ({}),
  setText: () => {},
  setElementText: () => {},
  insert: () => {},
  remove: () => {},
  parentNode: () => null,
  nextSibling: () => null,
  patchProp: () => {},
})

type Job = { session_id: string }
function mountPanel() {
  const runner = taskRunner()
  let job: FollowedJob<Job> | null = null
  const app = createApp(
    defineComponent({
      setup() {
        job = followJob<Job>({
          event: 'job',
          operation: 'job_state',
          runner,
          accepts: () => true,
          from: (value) => value as Job,
        })
        return () => null
      },
    }),
  )
  app.mount({})
  return { app, runner, job: job! }
}

describe('a followed backend job', () => {
  let unmount = () => {}
  afterEach(() => {
    unmount()
    holdListen = false
  })

  it('is subscribed only once its events are listened to, so a start cannot outrun them', async () => {
    holdListen = true
    const { app, job } = mountPanel()
    unmount = () => app.unmount()
    let settled = false
    void job.subscribed.then(() => (settled = true))
    await nextTick()
    await Promise.resolve()
    expect(settled).toBe(false)
    grantListen()
    await vi.waitFor(() => expect(settled).toBe(true))
  })

  it("runs the technician's action while its state read is out, and keeps the action's state", async () => {
    const { app, runner, job } = mountPanel()
    unmount = () => app.unmount()
    await nextTick()
    const action = vi.fn(async () => ({ session_id: 'started' }))
    await runner.run(action, (reply) => (job.state.value = reply))
    expect(action).toHaveBeenCalledOnce()
    answerRead({ session_id: 'old' })
    await nextTick()
    expect(job.state.value).toEqual({ session_id: 'started' })
  })

  it("shows a failed read until the technician's next action", async () => {
    const { app, runner, job } = mountPanel()
    unmount = () => app.unmount()
    await nextTick()
    failRead('sem resposta')
    await vi.waitFor(() => expect(job.readError.value).toBe('sem resposta'))
    void runner.run(async () => null)
    await nextTick()
    expect(job.readError.value).toBe('')
  })
})
