// The reader's analysis: one request at a time, 750 ms after the last change
// of what it is made from, and a reply kept only when nothing replaced the
// reading or its key meanwhile. The request runs on a task runner of its own,
// which keeps it single and drops it with the screen; the analysis counter
// on top drops a reply that a new reading or key has overtaken.
import { computed, type ComputedRef, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { taskRunner } from '../../records/task-runner'
import { failureText, workspaceRequest } from '../../shared/workspace'
import { type AnalysisKey, appendedOnly, sameKey } from './analysis-key'
import { amendReply } from './rules'

type Obj = Record<string, unknown>
export const analysisDelayMs = 750
export const analysisFailure = 'Não foi possível atualizar o diagnóstico. Tente novamente.'
export const invalidScope = 'Escolha um trecho de até 256 KiB, 10.000 linhas e 4.096 caracteres por linha.'

export interface AnalysisRequest {
  input: { log: string; model: string; context?: unknown }
  offset: number
  attempt: number
}

export function useUartAnalysis(deps: {
  key: ComputedRef<AnalysisKey>
  valid: ComputedRef<boolean>
  capturing: ComputedRef<boolean>
  // Called when an analysis starts: stores what it needs and answers its input.
  request: () => AnalysisRequest
}) {
  const result = shallowRef<Obj | null>(null)
  const resultOffset = ref(0)
  const resultAttempt = ref(-1)
  const resultKey = shallowRef<AnalysisKey | null>(null)
  const runner = taskRunner()
  const analysing = computed(() => runner.busy)
  const error = ref('')
  const auto = ref(true)
  let generation = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  let alive = true

  const stale = computed(() => result.value !== null && !sameKey(resultKey.value, deps.key.value))

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  function schedule() {
    if (timer !== null || !auto.value || !deps.valid.value) return
    timer = setTimeout(() => {
      timer = null
      void analyse()
    }, analysisDelayMs)
  }

  watch(deps.key, (now, before) => {
    if (sameKey(before, now)) return
    // Lines appended to a running capture's scope keep a reply in flight.
    if (!(deps.capturing.value && appendedOnly(before, now))) generation++
    schedule()
  })

  async function analyse() {
    cancelTimer()
    if (runner.busy) return
    if (!deps.valid.value) {
      error.value = invalidScope
      return
    }
    const { input, offset, attempt } = deps.request()
    const mine = generation
    const current = () => mine === generation
    const madeFrom = deps.key.value
    error.value = ''
    await runner.run(
      async () => {
        try {
          return await workspaceRequest({ operation: 'analyze', method: 'analyzeUart', input })
        } catch (e) {
          throw new Error(failureText(e, analysisFailure))
        }
      },
      (reply) => {
        if (!current()) return
        result.value = amendReply(input, reply)
        resultOffset.value = offset
        resultAttempt.value = attempt
        resultKey.value = madeFrom
      },
    )
    if (!alive) return
    if (current() && runner.error) error.value = runner.error
    if (!sameKey(madeFrom, deps.key.value)) schedule()
  }

  function setAuto(on: boolean) {
    auto.value = on
    if (!on) {
      cancelTimer()
      generation++
    } else if (deps.valid.value) void analyse()
  }

  // A new reading: a reply in flight is dropped and the result cleared.
  function clear() {
    generation++
    result.value = null
    resultKey.value = null
    resultOffset.value = 0
    resultAttempt.value = -1
    error.value = ''
  }

  onBeforeUnmount(() => {
    alive = false
    generation++
    cancelTimer()
  })

  return { result, resultOffset, resultAttempt, analysing, error, auto, stale, analyse, setAuto, clear }
}
