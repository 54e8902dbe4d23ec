// The Android screen against the real backend: a fake adb plays the phone,
// the fake analysis service answers the readings and the app analysis.
//
//   node tests/e2e/android_bridge.mjs path/to/vade_test_bridge path/to/fake_tool
import { mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { startBridge } from './bridge_process.mjs'
import { expect, runScenarios, scenario, screenshot, until } from '../../web/tests/e2e/harness.mjs'

const [bridgePath, fakeTool] = process.argv.slice(2)
if (!bridgePath || !fakeTool) {
  console.error('usage: android_bridge.mjs path/to/vade_test_bridge path/to/fake_tool')
  process.exit(2)
}
const AxeBuilder = createRequire(new URL('../../web/package.json', import.meta.url))('@axe-core/playwright').default
const fixtures = new URL('../data/android/', import.meta.url).pathname

const scratch = mkdtempSync(join(tmpdir(), 'vade-android-'))
const tools = join(scratch, 'tools')
const log = join(scratch, 'calls.log')
mkdirSync(tools)
for (const name of ['adb', 'fastboot']) symlinkSync(resolve(fakeTool), join(tools, name))
process.env.FAKE_TOOL_LOG = log

const listed = [
  'call: adb devices -l',
  'stdout: List of devices attached\\nR58M31ABCDE device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\\n',
  '',
  'call: fastboot devices',
  '',
].join('\n')
// The phone's answers for the next step; the log starts afresh.
function phone(...parts) {
  const table = parts.map((p) => (p.endsWith('.table') ? readFileSync(join(fixtures, p), 'utf8') : p)).join('\n\n')
  writeFileSync(join(tools, 'fake-tool-table.txt'), `${listed}\n\n${table}\n`)
  if (existsSync(log)) rmSync(log)
}
const logged = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [])

const bridge = await startBridge(bridgePath, ['--analysis', 'fake'])
const analysisCalls = async (method) => (await bridge.get('/__vade/test/analysis')).filter((c) => c.method === method)
const ws = (page, request) => page.evaluate((r) => globalThis.__VADE_INTERNALS__.invoke('workspace_request', { request: r }), request)

async function enter(page, open) {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await ws(page, {
    operation: 'settings_save',
    settings: {
      theme: 'sky', compact: false, large_text: false, auto_open: false, notify_complete: false,
      workshop: '', contact: '', technician: '', adb_dir: tools, iphone_dir: '',
    },
  })
}
async function openAndroid(page) {
  await page.evaluate(() => (location.hash = '#/android'))
  await page.getByRole('heading', { name: 'Diagnóstico Android', level: 1 }).waitFor({ timeout: 10_000 })
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  await until(page, () => document.querySelector('.android-page select')?.value === 'R58M31ABCDE:adb', null, 'the one phone is chosen')
}
const tab = (page, name) => page.getByRole('tablist', { name: 'Áreas do Android' }).getByRole('tab', { name, exact: true }).click()

// Each tab checked by axe-core and kept in the dark and the light theme.
async function review(page, name) {
  const { violations } = await new AxeBuilder({ page }).analyze()
  const bad = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
  expect(bad.length === 0, `${name}: ${bad.map((v) => `${v.id} at ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3)}`).join('; ')}`)
  const theme = await page.locator('.workbench').evaluate((el) => el.dataset.theme)
  for (const t of ['dark', 'light']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), t)
    await screenshot(page, `android-${name}-${t}`)
  }
  await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), theme)
  await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), theme)
}

const reading = (value, unit, source) => ({ status: 'available', value, unit, source, estimated: false })

scenario('a phone is listed, read and analysed, its hardware tests run, and the reading is saved to a repair order', async ({ page, open }) => {
  await enter(page, open)
  await page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name: 'Atendimento', exact: true }).click()
  await page.getByRole('textbox', { name: 'Nome do cliente', exact: true }).fill('Ana Souza')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).fill('3050')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).press('Enter')
  await page.getByText('Atendimento salvo. OS 3050 · Ana Souza').waitFor()

  phone('capture-plan.table')
  await openAndroid(page)
  await bridge.post('/__vade/test/analysis?method=analyzeAndroid', {
    readings: { model: reading('<b>SM-G973F</b>', '', 'getprop'), voltage: reading(3.856, 'V', 'dumpsys battery'), root: { status: 'restricted', value: true } },
    verdict: 'Bateria dentro do esperado',
  })
  await page.getByRole('button', { name: 'Ler e analisar aparelho' }).click()
  await page.getByText('3,86 V').waitFor({ timeout: 15_000 })
  expect((await page.getByText('<b>SM-G973F</b>').count()) === 1, 'a phone value is shown as text')
  await page.getByText('Bateria dentro do esperado').waitFor()
  const collected = await analysisCalls('analyzeAndroid')
  expect(collected.length === 1 && collected[0].input.serial === 'R58M31ABCDE', `one analysis of the phone: ${JSON.stringify(collected.map((c) => c.input.serial))}`)
  expect(logged().includes('adb -t 3 shell dumpsys account'), 'the phone was read')
  await review(page, 'diagnostico')

  // The fake adb has no answers for the tests' probes, so each ends without a
  // measurement; the sequence still goes through all nine and marks them.
  await tab(page, 'Testes de hardware')
  await page.getByRole('button', { name: 'Rodar autotestes' }).click()
  await page.getByText('Autotestes concluídos. Confira as evidências e complete os itens manuais.').waitFor({ timeout: 15_000 })
  expect((await page.locator('.hardware-item:not([data-status="untested"])').count()) === 9, 'nine items marked')
  await page.getByRole('group', { name: 'Resultado de Touch' }).getByRole('button', { name: 'Funcionou' }).click()
  await page.getByText('10 de 23 itens registrados').waitFor()
  await review(page, 'hardware')

  await tab(page, 'Salvar')
  await page.getByLabel('Ordem de serviço').selectOption({ label: 'OS 3050 · Ana Souza' })
  await page.getByRole('button', { name: 'Salvar na OS' }).click()
  await page.locator('.task-done').waitFor({ timeout: 10_000 })
  const order = (await ws(page, { operation: 'records_list', kind: 'repair' })).find((o) => o.target === '3050')
  const reports = await ws(page, { operation: 'repair_reports', repair_id: order.id })
  expect(reports.length === 1, `one report on the order: ${JSON.stringify(reports)}`)
  const saved = reports[0].data ? reports[0] : await ws(page, { operation: 'record_get', kind: 'android', id: reports[0].id })
  const titles = saved.data.sections.map((s) => s.title)
  expect(JSON.stringify(titles) === '["Diagnóstico Android","Testes de hardware"]', `sections ${JSON.stringify(titles)}`)
  expect(saved.target === 'R58M31ABCDE', `saved for ${saved.target}`)
  await review(page, 'salvar')

  await tab(page, 'Relatórios salvos')
  await page.locator('#android-panel-reports').waitFor()
  await page.waitForLoadState('networkidle')
  await review(page, 'reports')
})

scenario('apps are analysed; a declined action sends nothing, an accepted one reaches the phone', async ({ page, open }) => {
  await enter(page, open)
  phone('security-probes.table', 'agent-120-apps.table',
    'call: adb -t 3 shell dumpsys usagestats\nstdout: user=0\\n  package=com.example.sideload lastTimeUsed="2026-11-02 18:30:00"\\n',
    'call: adb -t 3 push *\n',
    'call: adb -t 3 shell chmod *\n',
    'call: adb -t 3 shell CLASSPATH=*\nstdout: ZURIZ_DONE 0 0\\n',
    'call: adb -t 3 shell rm -f *\n',
    'call: adb -t 3 shell pm disable-user --user 0 com.example.sideload\nstdout: Package com.example.sideload new state: disabled-user\\n',
    'call: adb -t 3 shell pm list packages -d --user 0\nstdout: package:com.example.sideload\\n',
    'call: adb -t 3 shell pm uninstall --user 0 com.korvanthel.ruzozivev.agent\nstdout: Success\\n')
  await openAndroid(page)
  await tab(page, 'Remoção de vírus')
  const apps = { userId: 0, apps: [
    { packageName: 'com.example.sideload', label: 'Lanterna Turbo', protectedReason: null, signals: ['instalado fora da loja'], icon: 'data:image/png;base64,AAAA' },
    { packageName: 'com.whatsapp', label: 'WhatsApp', protectedReason: 'Aplicativo essencial do sistema.' },
  ] }
  await bridge.post('/__vade/test/analysis?method=analyzeSecurity', apps)
  await page.getByRole('button', { name: 'Analisar aplicativos' }).click()
  await page.getByText('2 aplicativos · perfil 0').waitFor({ timeout: 15_000 })
  expect(await page.getByRole('checkbox', { name: 'Selecionar WhatsApp' }).isDisabled(), 'a protected app cannot be ticked')
  await page.getByRole('button', { name: 'Evidências e ações: Lanterna Turbo' }).click()

  await bridge.post('/__vade/test/dialogs', [false])
  const details = page.locator('.app-details')
  await details.getByRole('button', { name: 'Desativar', exact: true }).click()
  await page.getByText('Operação cancelada.').waitFor({ timeout: 10_000 })
  expect(!logged().some((c) => c.includes('disable-user')), 'nothing disabled after the refusal')

  await bridge.post('/__vade/test/dialogs', [true])
  await bridge.post('/__vade/test/analysis?method=analyzeSecurity', apps)
  await details.getByRole('button', { name: 'Desativar', exact: true }).click()
  await page.locator('.apps-message').waitFor({ timeout: 10_000 })
  expect(logged().filter((c) => c === 'adb -t 3 shell pm disable-user --user 0 com.example.sideload').length === 1, `disabled once: ${logged().join(' | ')}`)
  await review(page, 'apps')

  await bridge.post('/__vade/test/dialogs', [true])
  await page.getByRole('button', { name: 'Remover agente' }).click()
  const removal = 'adb -t 3 shell pm uninstall --user 0 com.korvanthel.ruzozivev.agent'
  for (let i = 0; i < 50 && !logged().includes(removal); i++) await page.waitForTimeout(100)
  expect(logged().includes(removal), `the agent removed: ${logged().join(' | ')}`)
})

let result = { passed: 0, failed: 1 }
try {
  result = await runScenarios(bridge.origin)
} finally {
  const code = await bridge.stop()
  rmSync(scratch, { recursive: true, force: true })
  if (code !== 0) {
    console.log(`  the bridge ended with ${code}`)
    result.failed++
  }
}
console.log(`Android bridge scenarios: ${result.passed} of ${result.passed + result.failed} passed`)
process.exit(result.failed === 0 ? 0 : 1)
