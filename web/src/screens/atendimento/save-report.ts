import { computed, reactive, watch } from 'vue'
import type { AtendimentoContext } from '../../records/atendimento'
import { recordFrom, type RecordSummary, summariesFrom } from '../../records/records'
import { taskRunner } from '../../records/task-runner'
import type { Settings } from '../../shared/settings'
import { type HostSection, newRequestId, type ReportPhase, reportRecord } from './repair-order'

export const dataChanged = 'Os dados mudaram. Confira a OS e tente salvar novamente.'

export interface SaveReportInput {
  platform: 'Android' | 'iPhone'
  sections: HostSection[]
  target: string
  settings: Settings
  visible: boolean
}

type Request = (request: Record<string, unknown>) => Promise<unknown>

// Saving the host screen's readings into a repair order. The request id is
// drawn afresh whenever anything that goes into the report changes, and kept
// otherwise: pressing the button again after a failure repeats the very same
// request, which the store answers with the one report it already keeps.
export function useSaveReport(props: SaveReportInput, atendimento: AtendimentoContext, request: Request, newId = newRequestId) {
  const runner = taskRunner()
  const lister = taskRunner()
  const state = reactive({
    orders: [] as RecordSummary[],
    chosen: atendimento.active?.id ?? '',
    phase: 'avulso' as ReportPhase,
    notes: '',
    done: '',
    saved: false,
    requestId: newId(),
  })

  watch(
    [() => state.chosen, () => state.notes, () => state.phase, () => props.target, () => props.sections],
    () => {
      state.requestId = newId()
      state.saved = false
      state.done = ''
    },
    { deep: true, flush: 'sync' },
  )
  watch(
    () => atendimento.active?.id,
    (id) => (state.chosen = id ?? ''),
    { flush: 'sync' },
  )

  function loadOrders() {
    if (!props.visible) return
    lister.invalidate()
    void lister.run(
      async () => summariesFrom(await request({ operation: 'records_list', kind: 'repair' })),
      (list) => {
        state.orders = list
        if (state.chosen !== '' && !list.some((o) => o.id === state.chosen)) state.chosen = ''
      },
    )
  }
  watch(() => [props.visible, atendimento.revision], loadOrders)

  const canSave = computed(() => !runner.busy && state.chosen !== '' && props.sections.length > 0 && !state.saved)

  async function save() {
    if (!canSave.value) return
    const id = state.requestId
    const orderId = state.chosen
    const activeId = atendimento.active?.id ?? null
    const record = reportRecord(props.platform, props.target, props.sections, state.phase, state.notes, props.settings)
    await runner.run(
      async () => {
        const order = recordFrom(await request({ operation: 'record_get', kind: 'repair', id: orderId }))
        if (state.requestId !== id) throw new Error(dataChanged)
        await request({ operation: 'attach_report', repair_id: orderId, request_id: id, record })
        return order
      },
      (order) => {
        if (state.requestId === id) {
          state.saved = true
          state.done = `Relatório salvo no atendimento. ${order.title}`
        }
        if ((atendimento.active?.id ?? null) === activeId) atendimento.reportSaved(order)
        else atendimento.bump()
      },
    )
  }

  // Opens the chosen order on the repair screen; false when it could not be read.
  async function openChosen(): Promise<boolean> {
    if (runner.busy) return false
    const id = state.chosen
    if (id !== '' && id !== atendimento.active?.id) {
      const order = await runner.run(async () => recordFrom(await request({ operation: 'record_get', kind: 'repair', id })))
      if (!order) return false
      atendimento.select(order)
    }
    return true
  }

  return { state, runner, lister, canSave, loadOrders, save, openChosen }
}
