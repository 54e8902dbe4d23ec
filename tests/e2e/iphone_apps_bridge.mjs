// The iPhone screen's apps list against the real backend: the phone is listed
// by the fake iPhone tools, and its apps are read by this build's own app
// lister (from the bridge's runtime bundle) from a stand-in phone behind
// usbmuxd that answers 25 apps in three pages and then its end; axe-core and
// screenshots in both themes on the list.
//
//   node tests/e2e/iphone_apps_bridge.mjs path/to/vade_test_bridge path/to/fake_tool path/to/fake_iphone
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { runThenStop, startBridge } from './bridge_process.mjs'
import { accessibilityProblems, expect, scenario, screenshot } from '../../web/tests/e2e/harness.mjs'

const [bridgePath, fakeTool, fakeIphone] = process.argv.slice(2)
if (!bridgePath || !fakeTool || !fakeIphone) {
  console.error('usage: iphone_apps_bridge.mjs path/to/vade_test_bridge path/to/fake_tool path/to/fake_iphone')
  process.exit(2)
}

const udid = '00008030-001A2B3C4D5E802E'
const apps = 25
// A hang never ends: each wait is bounded in minutes, far past a loaded run.
const bound = 120_000

// The tools list the one phone, not in Recovery; the app lister needs
// ideviceinfo's folder, not the program.
const tools = mkdtempSync(join(tmpdir(), 'vade-iphone-apps-'))
for (const t of ['idevice_id', 'irecovery', 'ideviceinfo']) symlinkSync(resolve(fakeTool), join(tools, t))
writeFileSync(join(tools, 'fake-tool-table.txt'), `call: idevice_id -l\nstdout: ${udid}\\n\n\ncall: irecovery -q\nexit: 1\n`)

// The phone itself, ready once it prints its line.
const socket = join(tools, 'usbmuxd')
const phone = spawn(fakeIphone, [socket, udid, 'three-small-pages'], { stdio: ['pipe', 'pipe', 'inherit'] })
await new Promise((done, fail) => {
  const timer = setTimeout(() => fail(new Error('the stand-in phone gave no ready line')), bound)
  phone.once('exit', (code) => fail(new Error(`the stand-in phone ended early (${code})`)))
  createInterface({ input: phone.stdout }).once('line', (line) => {
    clearTimeout(timer)
    line === 'ready' ? done() : fail(new Error(`the stand-in phone said ${line}`))
  })
})
phone.removeAllListeners('exit')

const bridge = await startBridge(bridgePath, ['--analysis', 'fake'], { env: { USBMUXD_SOCKET_ADDRESS: `UNIX:${socket}` } })
const saved = await bridge.operation('settings_save', {
  settings: {
    theme: 'dark', compact: false, large_text: false, auto_open: false, notify_complete: true,
    workshop: '', contact: '', technician: '', adb_dir: '', iphone_dir: tools,
  },
})
if (saved.status !== 200) {
  console.error(`settings not stored: ${JSON.stringify(saved)}`)
  process.exit(1)
}

scenario("the phone's 25 apps, sent in three pages, show on the apps list", async ({ page, open }) => {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate(() => (location.hash = '#/iphone-panic'))
  await page.getByRole('heading', { name: 'Panic Full iPhone', level: 1 }).waitFor({ timeout: bound })
  await page.getByRole('button', { name: 'Detectar iPhone' }).click()
  const device = page.getByRole('combobox', { name: /^Aparelho/ })
  await device.waitFor({ timeout: bound })
  expect((await device.inputValue()) === `${udid}:iphone`, 'the lone phone is selected')

  await page.getByRole('tablist', { name: 'Áreas do iPhone' }).getByRole('tab', { name: 'iPhone Check', exact: true }).click()
  await page.getByRole('group', { name: 'Leituras do iPhone' }).getByRole('button', { name: 'Aplicativos' }).click()
  const panel = page.getByRole('region', { name: 'Inventário de aplicativos' })
  await panel.waitFor()
  const started = Date.now()
  await panel.getByRole('button', { name: 'Consultar pelo USB' }).click()

  // The list, or the read's failure, whichever comes.
  const list = panel.locator('dl[data-depth="1"]')
  const failure = page.getByRole('alert')
  await list.or(failure).first().waitFor({ timeout: bound })
  if (await failure.isVisible()) throw new Error(`the read failed: ${await failure.innerText()}`)
  const seconds = ((Date.now() - started) / 1000).toFixed(1)

  // Each app is an entry numbered from 1, with the keys the phone gave.
  const shown = await list.evaluate((dl) =>
    [...dl.children].map((entry) => ({
      term: entry.querySelector(':scope > dt').textContent.trim(),
      fields: Object.fromEntries(
        [...entry.querySelectorAll(':scope > dd > dl > .json-entry')].map((f) => [
          f.querySelector(':scope > dt').textContent.trim(),
          f.querySelector(':scope > dd').textContent.trim(),
        ]),
      ),
    })),
  )
  console.log(`  ${shown.length} apps shown ${seconds} s after the read was asked`)
  expect(shown.length === apps, `${apps} apps shown, not ${shown.length}`)
  expect(shown.every((a, i) => a.term === String(i + 1)), 'the apps are numbered in order')
  const app = (i) => ({
    CFBundleIdentifier: `com.example.app${i}`,
    CFBundleDisplayName: `App ${i}`,
    CFBundleShortVersionString: '1.0',
    ApplicationType: i % 10 === 0 ? 'System' : 'User',
    StaticDiskUsage: String(4096 * (i + 1)),
  })
  for (const i of [0, 1, 9, 10, 19, 20, 24]) {
    const want = app(i)
    const got = shown[i].fields
    expect(
      Object.keys(want).length === Object.keys(got).length && Object.entries(want).every(([k, v]) => got[k] === v),
      `app ${i + 1}: ${JSON.stringify(got)}`,
    )
  }
  // The phone ended its list itself: nothing is said to be left out.
  const whole = await panel
    .locator('dl[data-depth="0"] > .json-entry')
    .filter({ has: page.locator(':scope > dt', { hasText: /^limited$/ }) })
    .locator(':scope > dd')
    .innerText()
  expect(whole === 'Não', `limited: ${whole}`)

  // axe-core is slow over a long list on a loaded machine: the
  // light theme is checked here, the dark one by the run's own check on the
  // state the scenario ends on.
  await page.setViewportSize({ width: 1280, height: 800 })
  for (const t of ['light', 'dark']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), t)
    if (t === 'light') {
      const problems = await accessibilityProblems(page)
      expect(problems.length === 0, `apps list, ${t}: ${problems.join('; ')}`)
    }
    await screenshot(page, `iphone-apps-${t}`)
    await panel.locator('dl[data-depth="1"] > .json-entry').last().scrollIntoViewIfNeeded()
    await screenshot(page, `iphone-apps-end-${t}`)
    await panel.scrollIntoViewIfNeeded()
  }
})

// The stand-in ends when its standard input closes, which this process's
// end does whatever way it ends.
await runThenStop(bridge, 'iPhone apps scenarios', [tools])
