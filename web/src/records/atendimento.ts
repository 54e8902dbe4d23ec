import { type InjectionKey, inject, reactive } from 'vue'
import type { FullRecord } from './records'

// The workbench-wide repair-order state: which order is open, a revision that
// every record list follows, and a counter the frame keys the device screens
// by so that a different order starts them afresh.
export interface AtendimentoContext {
  readonly active: FullRecord | null
  readonly revision: number
  readonly orderChanges: number
  select(record: FullRecord | null): void
  bump(): void
  reportSaved(record: FullRecord): void
  // The frame calls this when the route changes.
  routeChanged(path: string): void
}

export const atendimentoKey: InjectionKey<AtendimentoContext> = 'atendimento' as unknown as InjectionKey<AtendimentoContext>

export const repairRoute = '/atendimento'

export function createAtendimento(currentPath: () => string): AtendimentoContext {
  const state = reactive({
    active: null as FullRecord | null,
    revision: 0,
    orderChanges: 0,
    pending: null as FullRecord | null,
  })
  const ctx: AtendimentoContext = {
    get active() {
      return state.active
    },
    get revision() {
      return state.revision
    },
    get orderChanges() {
      return state.orderChanges
    },
    select(record) {
      state.pending = null
      if (state.active !== null && (record === null || record.id !== state.active.id)) state.orderChanges++
      state.active = record
      state.revision++
    },
    bump() {
      state.revision++
    },
    reportSaved(record) {
      if (currentPath() === repairRoute) ctx.select(record)
      else {
        state.pending = record
        state.revision++
      }
    },
    routeChanged(path) {
      if (path === repairRoute && state.pending !== null) ctx.select(state.pending)
    },
  }
  return ctx
}

export function useAtendimento(): AtendimentoContext {
  const ctx = inject(atendimentoKey, null)
  if (!ctx) throw new Error('Atendimento indisponível.')
  return ctx
}

// The host screen's way to bring its "save report" section forward.
export const salvarRelatorioKey: InjectionKey<() => void> = 'salvar-relatorio' as unknown as InjectionKey<() => void>
