// The guided hardware test from end to end: the test bridge runs the real
// workbench road; a fake adb stands in for the phone and logs the page URL it
// was told to open; Debian's headless Chromium, with a fake camera and
// microphone, opens that URL from the real loopback server, runs the camera
// check and posts its result; the workbench's own page must receive
// workspace-hardware with the technician and the session id.
//
//   node tests/e2e/guided_test.mjs path/to/vade_test_bridge path/to/fake_tool
import { mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createRequire } from 'node:module'
import { startBridge } from './bridge_process.mjs'
import { chromiumFlags, chromiumPath } from '../../web/tests/e2e/chromium.mjs'
import { hangBound } from '../../web/tests/e2e/harness.mjs'

// playwright-core is the pages' own dependency, installed under web/.
const { chromium } = createRequire(new URL('../../web/package.json', import.meta.url))('playwright-core')

const [bridgePath, fakeTool] = process.argv.slice(2)
if (!bridgePath || !fakeTool) {
  console.error('usage: guided_test.mjs path/to/vade_test_bridge path/to/fake_tool')
  process.exit(2)
}
const technician = '7d3f1c2e-5a4b-4c6d-8e9f-0a1b2c3d4e5f'

const scratch = mkdtempSync(join(tmpdir(), 'vade-guided-'))
const tools = join(scratch, 'tools')
const log = join(scratch, 'calls.log')
mkdirSync(tools)
for (const name of ['adb', 'fastboot']) symlinkSync(resolve(fakeTool), join(tools, name))
writeFileSync(
  join(tools, 'fake-tool-table.txt'),
  [
    'call: adb devices -l\nstdout: List of devices attached\\nR58M device model:Pixel_7 transport_id:3\\n\n',
    'call: fastboot devices\n',
    'call: adb -t 3 shell settings get system *\nstdout: null\\n\n',
    'call: adb -t 3 shell am start *\nstdout: Starting: Intent { act=android.intent.action.VIEW }\\n\n',
    'call: adb -t 3 reverse *\n',
    'call: adb -t 3 shell input *\n',
    'call: adb -t 3 shell settings put *\n',
    'call: adb -t 3 shell settings delete *\n',
  ].join('\n'),
)

function fail(message) {
  throw new Error(message)
}

const bridge = await startBridge(bridgePath, [], { env: { FAKE_TOOL_LOG: log } })
const { origin } = bridge
const call = (operation, extra = {}) => bridge.operation(operation, extra)

const profile = mkdtempSync(join(tmpdir(), 'vade-chromium-'))
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: [...chromiumFlags, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  viewport: { width: 412, height: 860 },
})
let failed = false
try {
  const saved = await call('settings_save', {
    settings: {
      theme: 'sky', compact: false, large_text: false, auto_open: false, notify_complete: true,
      workshop: '', contact: '', technician: '', adb_dir: tools, iphone_dir: '',
    },
  })
  if (saved.status !== 200 || !('ok' in saved.body)) fail(`settings not stored: ${JSON.stringify(saved)}`)

  // The workbench's own page listens for the event, as its screens do.
  const bench = browser.pages()[0] ?? (await browser.newPage())
  bench.setDefaultTimeout(hangBound)
  await bench.goto(`${origin}/__vade/enter?token=${bridge.token}`)
  await bench.waitForFunction(() => globalThis.__VADE_INTERNALS__, null, { timeout: hangBound })
  await bench.evaluate(async () => {
    const internals = globalThis.__VADE_INTERNALS__
    const handler = internals.transformCallback((m) => (window.__hardware = m.payload))
    await internals.invoke('plugin:event|listen', { event: 'workspace-hardware', handler })
  })

  const target = { serial: 'R58M', transport: 'adb', transport_id: 3, label: 'Pixel 7', state: 'device' }
  const started = await call('hardware_start', { target, test: 'rear_camera' })
  if (started.status !== 200 || !started.body?.ok?.session_id) fail(`hardware_start: ${JSON.stringify(started)}`)
  const sessionId = started.body.ok.session_id
  const opened = readFileSync(log, 'utf8').split('\n').find((l) => l.startsWith('adb -t 3 shell am start'))
  const pageUrl = opened?.split(' -d ')[1]
  if (!pageUrl?.startsWith('http://127.0.0.1:')) fail(`no page URL in the adb log: ${opened}`)

  // The phone's browser.
  const phone = await browser.newPage()
  phone.setDefaultTimeout(hangBound)
  const problems = []
  phone.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  phone.on('console', (m) => {
    if (m.type() === 'error' && /Content.Security.Policy|Refused to/i.test(m.text())) problems.push(m.text())
  })
  const response = await phone.goto(pageUrl)
  const policy = response.headers()['content-security-policy'] ?? ''
  if (!policy.startsWith("default-src 'none'")) fail(`the page came without its policy: ${policy}`)
  await phone.getByRole('heading', { name: 'Câmera traseira' }).waitFor({ timeout: hangBound })
  await phone.getByRole('button', { name: 'Iniciar verificação' }).click()
  await phone.waitForFunction(() => (document.querySelector('video')?.videoWidth ?? 0) > 0, null, { timeout: hangBound })
  await phone.getByRole('textbox').fill('Foco e cores conferidos')
  await phone.getByRole('button', { name: 'Funcionou' }).click()
  await phone.getByText('Resultado enviado à bancada. Você pode voltar ao computador.').waitFor({ timeout: hangBound })
  if (problems.length) fail(problems.join('\n'))

  await bench.waitForFunction(() => window.__hardware, null, { timeout: hangBound })
  const event = await bench.evaluate(() => window.__hardware)
  const evidence = event?.result?.evidence ?? {}
  if (event.owner !== technician || event.session_id !== sessionId || event.test !== 'rear_camera')
    fail(`event: ${JSON.stringify(event)}`)
  if (event.result.status !== 'ok' || event.result.note !== 'Foco e cores conferidos') fail(`result: ${JSON.stringify(event.result)}`)
  if (!(evidence.width > 0) || evidence.source !== 'Conferência no aparelho' || evidence.touchedCells !== 0)
    fail(`evidence: ${JSON.stringify(evidence)}`)
  if (Object.keys(event).join() !== 'owner,session_id,test,result') fail(`member order: ${Object.keys(event)}`)

  // The session ended with the saved result and put the phone back.
  const stopped = await call('hardware_stop')
  if (stopped.status !== 200 || stopped.body?.ok !== null) fail(`hardware_stop: ${JSON.stringify(stopped)}`)
  const calls = readFileSync(log, 'utf8')
  if (!/adb -t 3 reverse --remove tcp:\d+/.test(calls)) fail('the forwarding was not removed')
  if (!calls.includes('adb -t 3 shell settings delete system screen_off_timeout')) fail('the screen time-out was not put back')
  console.log('  ✓ guided camera test: page from the real server, result posted, event delivered')
} catch (e) {
  failed = true
  console.log(`  ✗ guided camera test\n    ${String(e?.stack ?? e).replace(/\n/g, '\n    ')}`)
} finally {
  await browser.close().catch(() => {})
  await bridge.stop()
  rmSync(profile, { recursive: true, force: true })
  if (!failed) rmSync(scratch, { recursive: true, force: true })
  else console.log(`  kept ${scratch}`)
}
process.exit(failed ? 1 : 0)
