// The Leitor UART screen on the fake bridge, shared by its browser scenarios
// and its stream benchmark: the workbench answers by operation, the analysis
// answers a small diagnosis, and the test emits the serial events itself.
import { settingsFor, signedInReplies, user } from './signed-in.mjs'

export { user }
export const session = 'sessao-1'

// Installs the fake bridge's answers before the page loads.
// Saved records live in the page as the record store keeps them: `records`
// seeds it, and the scenarios read it back as `window.__records`.
export async function fakeReader(page, theme, records = []) {
  await page.addInitScript(
    ({ base, settings, session, records }) => {
      const ports = [
        { name: '/dev/ttyUSB0', description: 'CP2102 USB to UART', is_demo: false },
        { name: 'demo:mtk', description: 'Simulação MediaTek', is_demo: true },
      ]
      const analysis = (input) => ({
        diagnostic: { title: 'Boot interrompido', severity: 'warning', components: { ram: { category: 'attention', evidence: [{ line: 0 }] } } },
        platform: { id: 'mediatek' },
        stages: [{ id: 'bl', label: 'Preloader', line: 0 }, { id: 'kernel', label: 'Kernel', line: null }],
        findings: [{ title: 'Queda de alimentação', text: 'PMIC reset', severity: 'error', category: 'error', line: 1 }],
        nextChecks: ['Medir VCORE durante a partida'],
        lineCount: input.log.split('\n').length,
      })
      const store = (window.__records = records.map((r) => ({ ...r })))
      let clock = 1765726200
      let next = 1
      const summary = ({ data: _data, ...rest }) => rest
      const stored = (r) => {
        const found = store.find((x) => x.id === r.id && x.kind === r.kind)
        if (!found) throw { reject: 'Registro não encontrado.' }
        return found
      }
      const records_ = (r) => {
        if (r.operation === 'records_list') return store.filter((x) => x.kind === r.kind).map(summary)
        if (r.operation === 'record_get') return stored(r)
        if (r.operation === 'record_delete') {
          store.splice(store.indexOf(stored(r)), 1)
          return null
        }
        const now = ++clock
        if (r.record.id === null) {
          const created = { ...r.record, id: String(next++).padStart(32, '0'), created_at: now, updated_at: now }
          store.push(created)
          return created
        }
        return Object.assign(stored(r.record), r.record, { updated_at: now })
      }
      window.__fakeSetup = {
        label: 'main',
        replies: {
          ...base,
          workspace_request: ({ request: r }) => {
            if (r.operation === 'settings_get') return { value: settings }
            if (r.operation === 'serial_ports') return { value: ports }
            if (r.operation === 'serial_open') return { value: { session_id: session } }
            if (r.operation === 'analyze' && r.method === 'analyzeUart') return { value: analysis(r.input) }
            if (/^record(s_list|_get|_save|_delete)$/.test(r.operation)) {
              try {
                return { value: records_(r) }
              } catch (refusal) {
                return refusal
              }
            }
            return { value: null }
          },
        },
      }
    },
    { base: signedInReplies(theme), settings: settingsFor(theme), session, records },
  )
}

// Emits `total` lines in events of `batch` lines every `paceMs`, for the
// given session; resolves when the last event was emitted.
export function emitLines(page, { total, batch, paceMs, sessionId = session }) {
  return page.evaluate(
    ({ owner, total, batch, paceMs, sessionId }) =>
      new Promise((resolve) => {
        let sent = 0
        const tick = () => {
          const lines = []
          for (let i = 0; i < batch && sent < total; i++, sent++)
            lines.push(sent % 5000 === 0 ? `PL_VER_TAG:v${sent}` : `[${sent}] pmic: vcore ok ${'x'.repeat(sent % 40)}`)
          window.__fake.emit('workspace-serial', { owner, session_id: sessionId, lines, status: 'connected', message: null })
          if (sent < total) setTimeout(tick, paceMs)
          else resolve()
        }
        tick()
      }),
    { owner: user.id, total, batch, paceMs, sessionId },
  )
}

export function closeCapture(page) {
  return page.evaluate(
    ({ owner, session }) => window.__fake.emit('workspace-serial', { owner, session_id: session, lines: [], status: 'closed', message: null }),
    { owner: user.id, session },
  )
}
