// The iPhone screen against the real backend, over fake iPhone tools: a panic
// read from the phone and analysed through the fake analysis service, and a
// live syslog capture followed and stopped, a service page opened and
// dismissed with Escape inside it; axe-core and screenshots in both
// themes on each tab.
//
//   node tests/e2e/iphone_bridge.mjs path/to/vade_test_bridge path/to/fake_tool
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { startBridge } from './bridge_process.mjs'
import { accessibilityProblems, expect, runScenarios, scenario, screenshot, until } from '../../web/tests/e2e/harness.mjs'

const [bridgePath, fakeTool] = process.argv.slice(2)
if (!bridgePath || !fakeTool) {
  console.error('usage: iphone_bridge.mjs path/to/vade_test_bridge path/to/fake_tool')
  process.exit(2)
}

const udid = '00008030-001A2B3C4D5E802E'
const bridge = await startBridge(bridgePath, ['--analysis', 'fake'])

// The phone's side: one phone listed, nothing in Recovery, one panic log to
// hand over and a syslog that prints three lines and then keeps the pipe open.
const tools = mkdtempSync(join(tmpdir(), 'vade-iphone-tools-'))
const phoneLogs = join(tools, 'phone-logs')
mkdirSync(phoneLogs)
const panic = '{"bug_type":"210"}\npanic(cpu 1 caller 0xfffffff0): watchdog timeout\n'
writeFileSync(join(phoneLogs, 'panic-full-2026-12-13-101010.ips'), panic)
for (const t of ['idevice_id', 'irecovery', 'idevicecrashreport', 'idevicesyslog']) symlinkSync(resolve(fakeTool), join(tools, t))
writeFileSync(
  join(tools, 'fake-tool-table.txt'),
  [
    `call: idevice_id -l\nstdout: ${udid}\\n\n`,
    'call: irecovery -q\nexit: 1\n',
    `call: idevicecrashreport *\ncopy-into-last: ${phoneLogs}\n`,
    'call: idevicesyslog *\nstdout: Dec 13 10:00:01 iPhone kernel[0] <Notice>: boot\\n\n' +
      'stdout: Dec 13 10:00:02 iPhone SpringBoard[58] <Notice>: ready\\n\nstdout: Dec 13 10:00:03 iPhone kernel[0] <Error>: <b>sensor</b>\\n\n' +
      'delay-ms: 60000\n',
  ].join('\n'),
)
const saved = await bridge.post('/__vade/ipc/workspace_request', {
  request: {
    operation: 'settings_save',
    settings: {
      theme: 'dark', compact: false, large_text: false, auto_open: false, notify_complete: true,
      workshop: '', contact: '', technician: '', adb_dir: '', iphone_dir: tools,
    },
  },
})
if (saved.status !== 200) {
  console.error(`settings not stored: ${JSON.stringify(saved)}`)
  process.exit(1)
}
const calls = async (method) => (await bridge.get('/__vade/test/analysis')).filter((c) => c.method === method)

async function openIphone(page, open) {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate(() => (location.hash = '#/iphone-panic'))
  await page.getByRole('heading', { name: 'Panic Full iPhone', level: 1 }).waitFor({ timeout: 10_000 })
}
async function detect(page) {
  await page.getByRole('button', { name: 'Detectar iPhone' }).click()
  const device = page.getByRole('combobox', { name: /^Aparelho/ })
  await device.waitFor({ timeout: 10_000 }).catch(async (e) => {
    throw new Error(`no phone listed: ${await page.locator('.iphone-page').innerText()}`, { cause: e })
  })
  expect((await device.inputValue()) === `${udid}:iphone`, 'the lone phone is selected')
}
const tab = (page, name) => page.getByRole('tablist', { name: 'Áreas do iPhone' }).getByRole('tab', { name, exact: true }).click()

// Each tab: no critical or serious axe finding, and a picture in both themes.
async function checkTab(page, name) {
  const problems = await accessibilityProblems(page)
  expect(problems.length === 0, `${name}: ${problems.join('; ')}`)
  await page.setViewportSize({ width: 1280, height: 800 })
  for (const t of ['dark', 'light']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    await screenshot(page, `iphone-${name}-${t}`)
  }
  await page.locator('.workbench').evaluate((el) => (el.dataset.theme = 'dark'))
}

scenario('a panic read from the phone is analysed and its sections reach Salvar', async ({ page, open }) => {
  await openIphone(page, open)
  await checkTab(page, 'vazio')
  await detect(page)
  await page.getByRole('button', { name: 'Ler panics por USB' }).click()
  await page.getByText('1 registros de panic copiados. Os arquivos foram mantidos no iPhone.').waitFor({ timeout: 10_000 })
  expect((await page.getByLabel('Texto do panic').inputValue()) === panic, 'the panic text is the file read')
  await page.getByLabel('Identificador do modelo, se conhecido').fill('iPhone12,1')
  await page.getByRole('button', { name: 'Analisar panic' }).click()
  await page.getByRole('region', { name: 'Resultado da análise' }).waitFor({ timeout: 10_000 })
  const [sent] = await calls('analyzePanic')
  expect(sent?.input?.text === panic && sent?.input?.product === 'iPhone12,1', `analysis input ${JSON.stringify(sent?.input)}`)
  await checkTab(page, 'panic')

  await tab(page, 'iPhone Check')
  await page.getByRole('heading', { name: 'iPhone Check', level: 1 }).waitFor()
  await page.getByRole('button', { name: 'Ler iPhone' }).waitFor()
  await checkTab(page, 'check')

  await tab(page, 'Salvar')
  await page.getByRole('heading', { name: 'Salvar relatório iPhone', level: 1 }).waitFor()
  await page.locator('.section-titles').getByText('Panic Full').waitFor()
  await checkTab(page, 'salvar')

  await tab(page, 'Laudos salvos')
  await page.getByRole('heading', { name: 'Laudos do iPhone', level: 1 }).waitFor()
  await checkTab(page, 'laudos')
})

scenario('a live syslog capture is followed, filtered and stopped', async ({ page, open }) => {
  await openIphone(page, open)
  await detect(page)
  await tab(page, 'Syslog')
  await page.getByRole('button', { name: 'Iniciar syslog' }).click()
  const log = page.getByRole('log', { name: 'Mensagens do syslog' })
  await until(page, () => document.querySelectorAll('.syslog-lines li').length === 3, null, 'three lines arrive')
  // Phone text is shown as text, never as markup.
  await log.getByText('<b>sensor</b>').waitFor()
  expect((await log.locator('b').count()) === 0, 'no markup from the phone')
  await page.getByLabel('Filtrar mensagens').fill('KERNEL')
  await page.getByText('3 linhas recebidas · 2 correspondências').waitFor()
  await checkTab(page, 'syslog')
  await page.getByRole('button', { name: 'Encerrar captura' }).click()
  await until(page, () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Iniciar syslog'))?.disabled === false, null, 'the capture ends')
  await tab(page, 'Salvar')
  await page.locator('.section-titles').getByText('Registros ao vivo').waitFor()
})

scenario('a service page opens over the lower part of the window and Escape inside it dismisses it', async ({ page, open }) => {
  await openIphone(page, open)
  await tab(page, 'Ferramentas')
  await page.getByRole('heading', { name: 'Ferramentas do iPhone', level: 1 }).waitFor()
  await checkTab(page, 'ferramentas')
  const children = async () => (await bridge.get('/__vade/test/webviews')).filter((w) => w.child)
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  await page.getByRole('dialog').waitFor()
  for (let i = 0; i < 50 && (await children()).length === 0; i++) await page.waitForTimeout(100)
  const [child] = await children()
  expect(child && child.url.startsWith('https://iunlocker.com/'), `the lookup page opened: ${JSON.stringify(child)}`)
  await checkTab(page, 'servico')
  const pressed = await bridge.post(`/__vade/test/key?label=${encodeURIComponent(child.label)}&key=Escape`)
  expect(pressed.status === 200, `Escape reached the child: ${JSON.stringify(pressed)}`)
  await page.getByRole('dialog').waitFor({ state: 'detached' })
  for (let i = 0; i < 50 && (await children()).length > 0; i++) await page.waitForTimeout(100)
  expect((await children()).length === 0, 'the child view is closed')
})

let result = { passed: 0, failed: 1 }
try {
  result = await runScenarios(bridge.origin)
} finally {
  const code = await bridge.stop()
  rmSync(tools, { recursive: true, force: true })
  if (code !== 0) {
    console.log(`  the bridge ended with ${code}`)
    result.failed++
  }
}
console.log(`iPhone bridge scenarios: ${result.passed} of ${result.passed + result.failed} passed`)
process.exit(result.failed === 0 ? 0 : 1)
