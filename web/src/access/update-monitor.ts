// Drives the update lab's two commands for the splash: one start, then a
// status poll 150 ms after each reply until a phase that ends the wait.
import { reactive } from 'vue'
import { invoke, isNative } from '../shared/bridge'
import { type UpdateProgress, errorProgress, initialProgress, isTerminal, parseProgress } from './update-progress'

export const pollInterval = 150

export interface UpdateMonitor {
  progress: UpdateProgress
  start(): void
  dispose(): void
}

export function updateMonitor(): UpdateMonitor {
  let attempt = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  async function poll(mine: number) {
    let next: UpdateProgress
    try {
      next = parseProgress(await invoke('update_status')) ?? errorProgress()
    } catch {
      next = errorProgress()
    }
    if (mine !== attempt) return
    monitor.progress = next
    if (!isTerminal(next.phase)) timer = setTimeout(() => void poll(mine), pollInterval)
  }

  const monitor: UpdateMonitor = reactive({
    progress: initialProgress(),
    start() {
      if (!isNative()) return
      const mine = ++attempt
      stopTimer()
      monitor.progress = initialProgress()
      invoke('update_start').then(
        () => {
          if (mine === attempt) void poll(mine)
        },
        () => {
          if (mine === attempt) monitor.progress = errorProgress()
        },
      )
    },
    dispose() {
      attempt++
      stopTimer()
    },
  })
  return monitor
}
