// The serial side of the reader: the ports, one capture at a time fed by the
// `workspace-serial` events of its session, and the commands sent to a
// physical port. What a capture's start and end mean for the reading is the
// screen's, through `started` and `closed`.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, triggerRef } from 'vue'
import { listen, type Unlisten } from '../../shared/bridge'
import { asRecord } from '../../shared/json'
import { workspaceRequest } from '../../shared/workspace'
import { eventLines, LiveCapture, publishDelayMs } from './live-capture'
import { type Attempt, defaultBaud } from './reading'
import type { PanelTasks } from './panel-tasks'

export interface Port {
  name: string
  description: string
  is_demo: boolean
}

export const replaceLogQuestion = 'Substituir o log atual por uma nova captura? Salve a sessão antes de continuar.'

// The port kept after a new list: the same one when still listed, else the
// first that is not a demo, else the first.
export function portAfterList(list: readonly Port[], current: string): string {
  if (list.some((p) => p.name === current)) return current
  return (list.find((p) => !p.is_demo) ?? list[0])?.name ?? ''
}

export function portsFromReply(reply: unknown): Port[] {
  return (Array.isArray(reply) ? reply : []).map(asRecord).map((p) => ({
    name: String(p.name ?? ''),
    description: String(p.description ?? ''),
    is_demo: p.is_demo === true,
  }))
}

export function useSerialCapture(opts: {
  owner: () => string
  tasks: PanelTasks
  hasLines: () => boolean
  // A capture began: the screen clears its reading.
  started: () => void
  // The capture ended with these lines (not all blank) and attempts.
  closed: (lines: string[], attempts: Attempt[]) => void
}) {
  const { tasks } = opts
  const ports = ref<Port[]>([])
  const port = ref('')
  const baud = ref<number>(defaultBaud)
  const sessionId = ref('')
  const capturing = computed(() => sessionId.value !== '')
  const chosenPort = computed(() => ports.value.find((p) => p.name === port.value) ?? null)
  const statusLine = ref('')
  const source = ref('')
  const startedAt = ref('')
  const endedAt = ref('')

  // The lines live outside Vue's deep reactivity: `version` tells the views
  // that they grew.
  const live = shallowRef(new LiveCapture())
  const version = ref(0)
  let startMs = 0
  let bump: ReturnType<typeof setTimeout> | null = null
  let alive = true

  function publish() {
    if (bump !== null) clearTimeout(bump)
    bump = null
    if (!live.value.publish()) return
    triggerRef(live)
    version.value++
  }

  function reset() {
    if (bump !== null) clearTimeout(bump)
    bump = null
    live.value = new LiveCapture()
    version.value++
  }

  function onSerial(payload: unknown) {
    const e = asRecord(payload)
    const got = eventLines(e, opts.owner(), sessionId.value)
    if (got === null) return
    if (got.length > 0) {
      live.value.add(got, Math.max(0, Date.now() - startMs))
      if (bump === null) bump = setTimeout(publish, publishDelayMs)
    }
    if (typeof e.message === 'string' && e.message !== '') statusLine.value = e.message
    if (e.status === 'closed') {
      publish()
      finish()
    }
  }

  function finish() {
    sessionId.value = ''
    endedAt.value = new Date().toISOString()
    const { lines } = live.value
    version.value++
    if (lines.some((l) => /\S/.test(l))) opts.closed(lines, live.value.attempts())
  }

  async function loadPorts() {
    await tasks.run(async () => {
      const list = portsFromReply(await workspaceRequest({ operation: 'serial_ports' }))
      ports.value = list
      port.value = portAfterList(list, port.value)
    })
  }

  async function connect() {
    if (opts.hasLines() && !window.confirm(replaceLogQuestion)) return
    const chosen = chosenPort.value
    if (!chosen) return
    await tasks.run(async () => {
      const reply = asRecord(await workspaceRequest({ operation: 'serial_open', port: chosen.name, baud: baud.value }))
      opts.started()
      sessionId.value = String(reply.session_id ?? '')
      source.value = chosen.description || chosen.name
      startMs = Date.now()
      startedAt.value = new Date(startMs).toISOString()
      endedAt.value = ''
      statusLine.value = chosen.is_demo ? 'Simulação identificada: nenhum hardware envolvido.' : ''
    })
  }

  async function disconnect() {
    await tasks.run(async () => {
      await workspaceRequest({ operation: 'serial_close' })
      statusLine.value = 'Encerrando a captura e recebendo as últimas linhas.'
    })
  }

  // Ends a running capture without waiting for its closing event, before an
  // import replaces it.
  async function abandon() {
    if (!capturing.value) return
    sessionId.value = ''
    await workspaceRequest({ operation: 'serial_close' }).catch(() => {})
  }

  const command = ref('')
  const canCommand = computed(() => capturing.value && chosenPort.value !== null && !chosenPort.value.is_demo)
  async function sendCommand() {
    if (!canCommand.value || command.value.trim() === '') return
    const text = command.value
    await tasks.run(async () => {
      await workspaceRequest({ operation: 'serial_write', session_id: sessionId.value, text })
      command.value = ''
      statusLine.value = 'Comando enviado com terminação CRLF.'
    })
  }

  let unlisten: Unlisten | null = null
  onMounted(async () => {
    unlisten = await listen('workspace-serial', onSerial)
    if (!alive) {
      unlisten()
      return
    }
    await loadPorts()
  })
  onBeforeUnmount(() => {
    alive = false
    if (bump !== null) clearTimeout(bump)
    unlisten?.()
    if (capturing.value) void workspaceRequest({ operation: 'serial_close' }).catch(() => {})
  })

  return {
    ports, port, baud, sessionId, capturing, chosenPort, statusLine, source, startedAt, endedAt,
    live, version, command, canCommand,
    reset, loadPorts, connect, disconnect, abandon, sendCommand,
  }
}
