// The pages against the real backend: starts the test bridge (the real
// command surface and workbench road behind loopback HTTP), opens its window
// in Debian's headless Chromium and tears both down. Every scenario fails on
// a content security policy violation or a page error.
//
//   node tests/e2e/bridge_smoke.mjs path/to/vade_test_bridge
import { startBridge } from './bridge_process.mjs'
import { expect, runScenarios, scenario, until } from '../../web/tests/e2e/harness.mjs'

const bridgePath = process.argv[2]
if (!bridgePath) {
  console.error('usage: bridge_smoke.mjs path/to/vade_test_bridge')
  process.exit(2)
}

const bridge = await startBridge(bridgePath)
const stored = {
  theme: 'sky', compact: true, large_text: false, auto_open: false, notify_complete: true,
  workshop: 'Oficina Ponta a Ponta', contact: '(11) 5555-0100', technician: 'Bia', adb_dir: '', iphone_dir: '',
}

scenario('the workbench loads under its policy and reads the stored settings through the road', async ({ page, open }) => {
  const saved = await bridge.post('/__vade/ipc/workspace_request', { request: { operation: 'settings_save', settings: stored } })
  expect(saved.status === 200 && 'ok' in saved.body, `settings stored: ${JSON.stringify(saved)}`)

  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Início', level: 1 }).waitFor()
  expect((await page.evaluate(() => globalThis.__VADE_INTERNALS__.metadata.currentWindow.label)) === 'main', 'window label')

  const got = await page.evaluate(() =>
    globalThis.__VADE_INTERNALS__.invoke('workspace_request', { request: { operation: 'settings_get' } }),
  )
  const same = Object.keys(got).length === Object.keys(stored).length && Object.entries(stored).every(([k, v]) => got[k] === v)
  expect(same, `settings_get answered ${JSON.stringify(got)}`)

  // Events: a resize seen from outside reaches the page's listener.
  await page.evaluate(async () => {
    const internals = globalThis.__VADE_INTERNALS__
    const handler = internals.transformCallback((m) => (window.__resized = m.payload))
    await internals.invoke('plugin:event|listen', { event: 'vade://resize', handler })
  })
  const resized = await bridge.post('/__vade/test/inner-size?window=main&width=900&height=700')
  expect(resized.status === 200, `resize accepted: ${JSON.stringify(resized)}`)
  await until(page, () => window.__resized?.width === 900 && window.__resized?.height === 700, null, 'resize event delivered')
})

let result = { passed: 0, failed: 1 }
try {
  result = await runScenarios(bridge.origin)
} finally {
  const code = await bridge.stop()
  if (code !== 0) {
    console.log(`  the bridge ended with ${code}`)
    result.failed++
  }
}
console.log(`bridge scenarios: ${result.passed} of ${result.passed + result.failed} passed`)
process.exit(result.failed === 0 ? 0 : 1)
