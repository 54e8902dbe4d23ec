// The iPhone screen against the real backend, over fake iPhone tools: a panic
// read from the phone and analysed through the fake analysis service, a live
// syslog capture followed and stopped, a battery monitor run for its rounds
// and charted, a test IPSW chosen and restored to the end and then stopped
// midway, a service page opened and dismissed with Escape inside it;
// axe-core, the tab icons' contrast and screenshots in both themes on each tab.
//
//   node tests/e2e/iphone_bridge.mjs path/to/vade_test_bridge path/to/fake_tool
import { mkdirSync, mkdtempSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { storedZip } from './stored_zip.mjs'
import { runThenStop, startBridge } from './bridge_process.mjs'
import { accessibilityProblems, expect, hangBound, scenario, screenshot, settled, until } from '../../web/tests/e2e/harness.mjs'

const [bridgePath, fakeTool] = process.argv.slice(2)
if (!bridgePath || !fakeTool) {
  console.error('usage: iphone_bridge.mjs path/to/vade_test_bridge path/to/fake_tool')
  process.exit(2)
}
const AxeBuilder = createRequire(new URL('../../web/package.json', import.meta.url))('@axe-core/playwright').default

const udid = '00008030-001A2B3C4D5E802E'

// The phone's side: one phone listed, nothing in Recovery, one panic log to
// hand over, a syslog that prints three lines and then keeps the pipe open,
// a battery to sample, a model and ECID for the restore check, and a restore
// tool whose act each restore scenario sets.
const tools = mkdtempSync(join(tmpdir(), 'vade-iphone-tools-'))
const phoneLogs = join(tools, 'phone-logs')
mkdirSync(phoneLogs)
const panic = '{"bug_type":"210"}\npanic(cpu 1 caller 0xfffffff0): watchdog timeout\n'
writeFileSync(join(phoneLogs, 'panic-full-2026-12-13-101010.ips'), panic)
for (const t of ['idevice_id', 'irecovery', 'idevicecrashreport', 'idevicesyslog', 'ideviceinfo', 'idevicerestore'])
  symlinkSync(resolve(fakeTool), join(tools, t))
const restoreRunsThrough =
  'call: idevicerestore *\nstdout: Extracting filesystem 10%\\n\nstdout: Sending NOR data 55%\\n\n' +
  'stdout: Restoring image 100%\\n\nstdout: DONE\\n\n'
const restoreHangs = 'call: idevicerestore *\nstdout: Sending filesystem 40%\\n\ndelay-ms: 60000\n'
// The table is read at every call, so a scenario may change the tools' act.
function phoneTable(restore) {
  writeFileSync(
    join(tools, 'fake-tool-table.txt'),
    [
      `call: idevice_id -l\nstdout: ${udid}\\n\n`,
      'call: irecovery -q\nexit: 1\n',
      `call: idevicecrashreport *\ncopy-into-last: ${phoneLogs}\n`,
      'call: idevicesyslog *\nstdout: Dec 13 10:00:01 iPhone kernel[0] <Notice>: boot\\n\n' +
        'stdout: Dec 13 10:00:02 iPhone SpringBoard[58] <Notice>: ready\\n\nstdout: Dec 13 10:00:03 iPhone kernel[0] <Error>: <b>sensor</b>\\n\n' +
        'delay-ms: 60000\n',
      `call: ideviceinfo -u ${udid} -q com.apple.mobile.battery\nstdout: BatteryCurrentCapacity: 81\\nBatteryIsCharging: true\\n\n`,
      `call: ideviceinfo -u ${udid} -k ProductType\nstdout: iPhone12,1\\n\n`,
      `call: ideviceinfo -u ${udid} -k UniqueChipID\nstdout: 1234567890123\\n\n`,
      restore,
    ].join('\n'),
  )
}
phoneTable(restoreRunsThrough)

// A test firmware: a stored ZIP whose BuildManifest.plist names one iPhone
// model, padded past the smallest size an IPSW may have.
const ipsw = join(tools, 'firmware-teste.ipsw')
writeFileSync(
  ipsw,
  storedZip([
    {
      name: 'BuildManifest.plist',
      data:
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' +
        '<key>ProductBuildVersion</key><string>21F90</string><key>ProductVersion</key><string>17.5.1</string>' +
        '<key>SupportedProductTypes</key><array><string>iPhone12,1</string></array></dict></plist>\n',
    },
    { name: 'Firmware/padding.bin', data: '\0'.repeat(2048) },
  ]),
)
// The native dialogs in the order they come: the firmware picker, the first
// restore's question, the second's, and the question before stopping it.
const dialogs = join(tools, 'dialogs.json')
writeFileSync(dialogs, JSON.stringify([{ path: ipsw }, true, true, true]))

// The monitor's clock moves only by its own waits, fifty times faster.
const bridge = await startBridge(bridgePath, ['--analysis', 'fake', '--dialogs', dialogs, '--monitor-speed', '50'])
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

// What a failed step leaves to read: the screen, the dialogs asked and the
// workbench's replies so far.
async function pageState(page) {
  const dialogs = JSON.stringify(await bridge.get('/__vade/test/dialogs'))
  return `${await page.locator('main').innerText()}\ndialogs: ${dialogs}\nreplies: ${replies.slice(-12).join('\n  ')}`
}
const replies = []

async function openIphone(page, open) {
  page.on('response', async (r) => {
    if (!r.url().endsWith('/__vade/ipc/workspace_request')) return
    const asked = r.request().postData()?.slice(0, 120) ?? ''
    replies.push(`${new Date().toISOString().slice(11, 23)} ${r.status()} ${asked} -> ${(await r.text().catch(() => '')).slice(0, 160)}`)
  })
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate(() => (location.hash = '#/iphone-panic'))
  await page.getByRole('heading', { name: 'Panic Full iPhone', level: 1 }).waitFor({ timeout: hangBound })
}
async function detect(page) {
  await page.getByRole('button', { name: 'Detectar iPhone' }).click()
  const device = page.getByRole('combobox', { name: /^Aparelho/ })
  await device.waitFor({ timeout: hangBound }).catch(async (e) => {
    throw new Error(`no phone listed: ${await page.locator('.iphone-page').innerText()}`, { cause: e })
  })
  expect((await device.inputValue()) === `${udid}:iphone`, 'the lone phone is selected')
}
const tab = (page, name) => page.getByRole('tablist', { name: 'Áreas do iPhone' }).getByRole('tab', { name, exact: true }).click()

// The tabs whose icon does not stand out from the tab behind it (less than
// the 3:1 that a graphic needs), against each colour of a gradient fill.
function faintTabIcons(page) {
  return page.evaluate(() => {
    const rgb = (text) => (text.match(/rgba?\([^)]*\)/g) ?? []).map((c) => c.match(/[\d.]+/g).map(Number))
    const luminance = ([r, g, b]) =>
      [r, g, b].map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0)
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05) }
    const behind = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e)
        const stops = rgb(style.backgroundImage)
        if (stops.length > 0) return stops
        const [color] = rgb(style.backgroundColor)
        if (color && (color.length < 4 || color[3] > 0)) return [color]
      }
      return [[255, 255, 255]]
    }
    const faint = []
    for (const tab of document.querySelectorAll('[role="tablist"][aria-label="Áreas do iPhone"] [role="tab"]')) {
      const [fill] = rgb(getComputedStyle(tab.querySelector('.bench-icon .shape')).fill)
      const worst = Math.min(...behind(tab).map((c) => ratio(fill, c)))
      if (!(worst >= 3)) faint.push(`${tab.textContent.trim()} ${worst.toFixed(2)}:1`)
    }
    return faint
  })
}

// Each tab: no critical or serious axe finding, tab icons that show, and a
// picture in both themes.
async function checkTab(page, name) {
  const problems = await accessibilityProblems(page)
  expect(problems.length === 0, `${name}: ${problems.join('; ')}`)
  await page.setViewportSize({ width: 1280, height: 800 })
  for (const t of ['dark', 'light']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    const faint = await faintTabIcons(page)
    expect(faint.length === 0, `${name}, ${t}: tab icons without contrast: ${faint.join('; ')}`)
    await screenshot(page, `iphone-${name}-${t}`)
  }
  await page.locator('.workbench').evaluate((el) => (el.dataset.theme = 'dark'))
}

scenario('a panic read from the phone is analysed and its sections reach Salvar', async ({ page, open }) => {
  await openIphone(page, open)
  await checkTab(page, 'vazio')
  await detect(page)
  await page.getByRole('button', { name: 'Ler panics por USB' }).click()
  const copied = page.getByText('1 registro de panic copiado. Os arquivos foram mantidos no iPhone.')
  await copied.waitFor({ timeout: hangBound })
  // The read's line stays with the panic tab; the phone's list is on every tab.
  await tab(page, 'iPhone Check')
  await page.getByRole('button', { name: 'Ler iPhone' }).waitFor()
  expect((await copied.count()) === 0, 'the panic line does not follow onto iPhone Check')
  await tab(page, 'Panic Full')
  await copied.waitFor()
  expect((await page.getByLabel('Texto do panic').inputValue()) === panic, 'the panic text is the file read')
  await page.getByLabel('Identificador do modelo, se conhecido').fill('iPhone12,1')
  await page.getByRole('button', { name: 'Analisar panic' }).click()
  await page.getByRole('region', { name: 'Resultado da análise' }).waitFor({ timeout: hangBound })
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
  // The iPhone and panic lists share a heading but not a name.
  const { violations } = await new AxeBuilder({ page }).withRules(['landmark-unique']).analyze()
  expect(violations.length === 0, `landmarks: ${violations.map((v) => v.nodes.map((n) => n.target.join(' ')).join(', ')).join('; ')}`)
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

scenario('a battery monitor runs its rounds and charts the charge', async ({ page, open }) => {
  await openIphone(page, open)
  await detect(page)
  await tab(page, 'Bateria e USB')
  await page.getByRole('heading', { name: 'Bateria e USB do iPhone', level: 1 }).waitFor()
  // A one-minute session samples every ten seconds: six rounds, then the
  // summary. The third sample carries no charge, which breaks the line.
  const charges = [81, 80, null, 79, 78, 77]
  for (const c of charges) {
    const sample = { tempC: 31.5, voltMv: 4010, ampMa: -420, ...(c === null ? {} : { chargePct: c }) }
    await bridge.post('/__vade/test/analysis?method=analyzeIphone', sample)
  }
  await bridge.post('/__vade/test/analysis?method=analyzeIphone', { summary: 'Sessão estável, sem desconexões.' })
  await page.getByLabel('Duração').selectOption('1')
  await page.getByRole('button', { name: 'Iniciar acompanhamento' }).click()
  await page.getByText(/^Acompanhamento encerrado · 6 amostras · \d+ eventos?$/).waitFor({ timeout: hangBound })
  const sent = (await calls('analyzeIphone')).map((c) => c.input?.operation)
  expect(sent.join() === 'sample,sample,sample,sample,sample,sample,session', `rounds then the summary: ${sent}`)
  const chart = page.getByRole('img', { name: 'Carga da bateria ao longo das amostras' })
  const lines = await chart.locator('polyline').evaluateAll((all) => all.map((l) => l.getAttribute('points')))
  expect(
    JSON.stringify(lines) === JSON.stringify(['0,29 120,30', '360,31 480,32 600,33']),
    `the chart's runs: ${JSON.stringify(lines)}`,
  )
  const latest = await page.locator('.monitor-readings').innerText()
  expect(/Carga\s+77%/.test(latest) && /Corrente\s+-420 mA/.test(latest), `the latest readings: ${latest}`)
  await checkTab(page, 'bateria')
  await tab(page, 'Salvar')
  await page.locator('.section-titles').getByText('Bateria e USB').waitFor()
})

scenario('a test firmware is restored to the end, and a second restore is stopped midway', async ({ page, open }) => {
  await openIphone(page, open)
  await detect(page)
  await tab(page, 'Restore')
  await page.getByRole('heading', { name: 'Restauração do iPhone', level: 1 }).waitFor()
  await page.getByRole('button', { name: 'Selecionar arquivo IPSW' }).click()
  const firmware = page.locator('.restore-panel dl')
  await firmware.getByText('firmware-teste.ipsw').waitFor({ timeout: hangBound }).catch(async (e) => {
    throw new Error(`the firmware was not shown:\n${await pageState(page)}`, { cause: e })
  })
  const shown = await firmware.innerText()
  const size = `${(statSync(ipsw).size / 1024 ** 3).toFixed(2)} GiB`
  expect(shown.includes('17.5.1 · 21F90') && shown.includes('iPhone12,1') && shown.includes(size), `the firmware: ${shown}`)

  await page.getByRole('button', { name: 'Atualizar iPhone' }).click()
  const state = page.locator('.restore-state')
  await state.getByRole('heading', { name: 'Processo concluído' }).waitFor({ timeout: hangBound }).catch(async (e) => {
    throw new Error(`the restore did not complete:\n${await pageState(page)}`, { cause: e })
  })
  await state.getByText('100%', { exact: true }).waitFor()
  expect((await state.locator('progress').getAttribute('value')) === '100', 'the bar is full')
  expect((await state.locator('pre').innerText()).includes('Restoring image 100%'), "the tool's lines are shown")
  expect((await state.innerText()).includes(`Aparelho: ${udid}`), 'the restored phone is named')
  await checkTab(page, 'restore')

  phoneTable(restoreHangs)
  await page.getByLabel('Apagar todos os dados e restaurar').check()
  await page.getByRole('button', { name: 'Apagar e restaurar' }).click()
  await state.getByRole('heading', { name: 'Processo em andamento' }).waitFor({ timeout: hangBound })
  await state.getByText('40%', { exact: true }).waitFor({ timeout: hangBound })
  await page.getByRole('button', { name: 'Interromper processo' }).click()
  await state.getByRole('heading', { name: 'Processo interrompido' }).waitFor({ timeout: hangBound })
  // The questions name the phone as the tools read it, and the second one the erase.
  const asked = (await bridge.get('/__vade/test/dialogs')).slice(1).map((d) => `${d.title}: ${d.text}`)
  expect(
    asked.length === 3 &&
      asked[0].startsWith('Atualizar iPhone: Atualizar o iPhone iPhone12,1 (ECID 11f71fb04cb) com iOS 17.5.1?') &&
      asked[1].startsWith('Apagar e restaurar iPhone: APAGAR todos os dados') &&
      asked[2].startsWith('Interromper restauração: '),
    `the questions asked: ${JSON.stringify(asked)}`,
  )
})

scenario('a service page opens over the lower part of the window and Escape inside it dismisses it', async ({ page, open }) => {
  await openIphone(page, open)
  await tab(page, 'Ferramentas')
  await page.getByRole('heading', { name: 'Ferramentas do iPhone', level: 1 }).waitFor()
  await checkTab(page, 'ferramentas')
  const children = async () => (await bridge.get('/__vade/test/webviews')).filter((w) => w.child)
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  await page.getByRole('dialog').waitFor()
  await settled(async () => (await children()).length > 0)
  const [child] = await children()
  expect(child && child.url.startsWith('https://iunlocker.com/'), `the lookup page opened: ${JSON.stringify(child)}`)
  // The backend places the page where the dialog's body begins, which is
  // below the window's title bar, so the window's buttons stay in reach.
  const edges = await page.evaluate(() => ({
    body: Math.round(document.querySelector('.service-body').getBoundingClientRect().top * devicePixelRatio),
    bar: document.querySelector('.titlebar').getBoundingClientRect().bottom * devicePixelRatio,
  }))
  let placed = child.bounds
  await settled(async () => {
    placed = (await children())[0]?.bounds ?? placed
    return placed.y === edges.body
  })
  expect(placed.x === 0 && placed.y === edges.body && placed.y >= edges.bar, `the page's bounds ${JSON.stringify(placed)}, the page's edges ${JSON.stringify(edges)}`)
  await checkTab(page, 'servico')
  const pressed = await bridge.post(`/__vade/test/key?label=${encodeURIComponent(child.label)}&key=Escape`)
  expect(pressed.status === 200, `Escape reached the child: ${JSON.stringify(pressed)}`)
  await page.getByRole('dialog').waitFor({ state: 'detached' })
  await settled(async () => (await children()).length === 0)
  expect((await children()).length === 0, 'the child view is closed')
})

await runThenStop(bridge, 'iPhone bridge scenarios', [tools])
