// The Android screen against the real backend: a fake adb plays the phone,
// the fake analysis service answers the readings and the app analysis, a
// synthetic runtime folder holds the agent's package and the IPSW reading
// program built here, and fake iPhone tools keep a firmware restore running
// beside the Android work.
//
//   node tests/e2e/android_bridge.mjs path/to/vade_test_bridge path/to/fake_tool path/to/ZurizIpswReader
import { createHash } from 'node:crypto'
import { mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs'
import { get } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { runThenStop, startBridge } from './bridge_process.mjs'
import { storedZip } from './stored_zip.mjs'
import { expect, hangBound, scenario, screenshot, settled, until } from '../../web/tests/e2e/harness.mjs'

const [bridgePath, fakeTool, ipswReader] = process.argv.slice(2)
if (!bridgePath || !fakeTool || !ipswReader) {
  console.error('usage: android_bridge.mjs path/to/vade_test_bridge path/to/fake_tool path/to/ZurizIpswReader')
  process.exit(2)
}
const AxeBuilder = createRequire(new URL('../../web/package.json', import.meta.url))('@axe-core/playwright').default
const fixtures = new URL('../data/android/', import.meta.url).pathname

const scratch = mkdtempSync(join(tmpdir(), 'vade-android-'))
const tools = join(scratch, 'tools')
const log = join(scratch, 'calls.log')
mkdirSync(tools)
for (const name of ['adb', 'fastboot', 'idevice_id', 'irecovery', 'ideviceinfo', 'idevicerestore'])
  symlinkSync(resolve(fakeTool), join(tools, name))
process.env.FAKE_TOOL_LOG = log

// The runtime folder in place of the unpacked bundle: an agent package whose
// bytes match its manifest, as the bundle would carry it.
const runtime = join(scratch, 'runtime')
const agentPackage = join(runtime, 'android-agent', 'RuzozIvevAgent.apk')
mkdirSync(join(runtime, 'android-agent'), { recursive: true })
const agentBytes = Buffer.from('PK\x03\x04 not a real agent, only its digest counts here')
writeFileSync(agentPackage, agentBytes)
writeFileSync(join(runtime, 'android-agent', 'manifest.json'),
  JSON.stringify({ sha256: createHash('sha256').update(agentBytes).digest('hex') }))
// The firmware chosen beside the Android work is read by the bundle's reading program.
mkdirSync(join(runtime, 'ipsw-reader'))
const readerBytes = readFileSync(ipswReader)
writeFileSync(join(runtime, 'ipsw-reader', 'ZurizIpswReader'), readerBytes, { mode: 0o700 })
writeFileSync(join(runtime, 'ipsw-reader', 'manifest.json'),
  JSON.stringify({ exeSha256: createHash('sha256').update(readerBytes).digest('hex') }))

const listed = [
  'call: adb devices -l',
  'stdout: List of devices attached\\nR58M31ABCDE device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\\n',
  '',
  'call: fastboot devices',
  '',
].join('\n')
// The tools' answers for the next step, as given; the log starts afresh.
function answers(table) {
  writeFileSync(join(tools, 'fake-tool-table.txt'), `${table}\n`)
  if (existsSync(log)) rmSync(log)
}
// The phone's answers for the next step, with the one phone listed.
function phone(...parts) {
  answers([listed, ...parts.map((p) => (p.endsWith('.table') ? readFileSync(join(fixtures, p), 'utf8') : p))].join('\n\n'))
}
const logged = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [])

const bridge = await startBridge(bridgePath, ['--analysis', 'fake', '--tools', runtime])
const analysisCalls = async (method) => (await bridge.get('/__vade/test/analysis')).filter((c) => c.method === method)
const ws = (page, request) => page.evaluate((r) => globalThis.__VADE_INTERNALS__.invoke('workspace_request', { request: r }), request)

async function enter(page, open, iphoneDir = '') {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await ws(page, {
    operation: 'settings_save',
    settings: {
      theme: 'sky', compact: false, large_text: false, auto_open: false, notify_complete: false,
      workshop: '', contact: '', technician: '', adb_dir: tools, iphone_dir: iphoneDir,
    },
  })
}
async function openAndroid(page) {
  await page.evaluate(() => (location.hash = '#/android'))
  await page.getByRole('heading', { name: 'Diagnóstico Android', level: 1 }).waitFor({ timeout: hangBound })
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  await until(page, () => document.querySelector('.android-page select')?.value === 'R58M31ABCDE:adb', null, 'the one phone is chosen')
}
const tab = (page, name) => page.getByRole('tablist', { name: 'Áreas do Android' }).getByRole('tab', { name, exact: true }).click()

// Each tab checked by axe-core and kept in the dark and the light theme.
async function review(page, name) {
  const theme = await page.locator('.workbench').evaluate((el) => el.dataset.theme)
  // From the top, so the picture shows the tab row and the tab's heading.
  await page.locator('#bancada-principal').evaluate((el) => el.scrollTo(0, 0))
  for (const t of ['dark', 'light']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), t)
    // The other rules read the document, which the theme does not change.
    const axe = t === 'dark' ? new AxeBuilder({ page }) : new AxeBuilder({ page }).withRules(['color-contrast'])
    const { violations } = await axe.analyze()
    const bad = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    expect(bad.length === 0, `${name} (${t}): ${bad.map((v) => `${v.id} at ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3)}`).join('; ')}`)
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
  await page.getByText('3,86 V').waitFor({ timeout: hangBound })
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
  await page.getByText('Autotestes concluídos. Confira as evidências e complete os itens manuais.').waitFor({ timeout: hangBound })
  expect((await page.locator('.hardware-item:not([data-status="untested"])').count()) === 9, 'nine items marked')
  await page.getByRole('group', { name: 'Resultado de Touch' }).getByRole('button', { name: 'Funcionou' }).click()
  await page.getByText('10 de 23 itens registrados').waitFor()
  // The same phone listed again is no change of device: the checklist stays.
  const relisted = page.waitForResponse((r) => r.url().endsWith('/__vade/ipc/workspace_request') && r.request().postData()?.includes('"android_devices"'))
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  await relisted
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  expect((await page.getByText('10 de 23 itens registrados').count()) === 1, 'the checklist kept across a new listing')
  await review(page, 'hardware')

  await tab(page, 'Salvar')
  await page.getByLabel('Ordem de serviço').selectOption({ label: 'OS 3050 · Ana Souza' })
  await page.getByRole('button', { name: 'Salvar na OS' }).click()
  await page.locator('.task-done').waitFor({ timeout: hangBound })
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
  await page.getByText('2 aplicativos · perfil 0').waitFor({ timeout: hangBound })
  expect(await page.getByRole('checkbox', { name: 'Selecionar WhatsApp' }).isDisabled(), 'a protected app cannot be ticked')
  await page.getByRole('button', { name: 'Evidências e ações: Lanterna Turbo' }).click()

  await bridge.post('/__vade/test/dialogs', [false])
  const details = page.locator('.app-details')
  await details.getByRole('button', { name: 'Desativar', exact: true }).click()
  await page.getByText('Operação cancelada.').waitFor({ timeout: hangBound })
  expect(!logged().some((c) => c.includes('disable-user')), 'nothing disabled after the refusal')

  await bridge.post('/__vade/test/dialogs', [true])
  await bridge.post('/__vade/test/analysis?method=analyzeSecurity', apps)
  await details.getByRole('button', { name: 'Desativar', exact: true }).click()
  await page.locator('.apps-message').waitFor({ timeout: hangBound })
  expect(logged().filter((c) => c === 'adb -t 3 shell pm disable-user --user 0 com.example.sideload').length === 1, `disabled once: ${logged().join(' | ')}`)
  await review(page, 'apps')

  await bridge.post('/__vade/test/dialogs', [true])
  await page.getByRole('button', { name: 'Remover agente' }).click()
  const removal = 'adb -t 3 shell pm uninstall --user 0 com.korvanthel.ruzozivev.agent'
  await settled(() => logged().includes(removal))
  expect(logged().includes(removal), `the agent removed: ${logged().join(' | ')}`)
})

scenario('the device list, the reboot panel and the device controls reach the phone only after their questions', async ({ page, open }) => {
  await enter(page, open)
  const refresh = page.getByRole('button', { name: 'Atualizar aparelhos' })
  const asked = async () => (await bridge.get('/__vade/test/dialogs')).map((d) => `${d.title}: ${d.text}`)
  const before = (await asked()).length

  // Nothing plugged: the way to the tools' settings.
  answers('call: adb devices -l\nstdout: List of devices attached\\n\n\ncall: fastboot devices\n')
  await page.evaluate(() => (location.hash = '#/android'))
  await page.getByRole('heading', { name: 'Diagnóstico Android', level: 1 }).waitFor({ timeout: hangBound })
  await page.getByText('Conecte o cabo de dados e atualize a lista. Para ADB, desbloqueie o Android e confirme a depuração USB.').waitFor()
  await refresh.click()
  await page.getByText('Nenhum Android encontrado. Confira o cabo, os drivers, a depuração USB e as ferramentas.').waitFor({ timeout: hangBound })
  expect((await page.getByRole('region', { name: 'Modos do aparelho' }).count()) === 0, 'no reboot panel without a phone')
  await page.getByRole('button', { name: 'Instalar ou configurar ferramentas' }).click()
  await page.getByRole('heading', { name: 'Configurações', level: 1 }).waitFor()
  await page.evaluate(() => (location.hash = '#/android'))

  // A phone that has not trusted this computer yet cannot be read.
  answers('call: adb devices -l\nstdout: List of devices attached\\nR58M31ABCDE unauthorized usb:1-1 transport_id:3\\n\n\ncall: fastboot devices\n')
  await refresh.click()
  await page.getByText('Autorize este computador na tela do aparelho e atualize a lista.').waitFor({ timeout: hangBound })
  expect(await page.getByRole('button', { name: 'Ler e analisar aparelho' }).isDisabled(), 'an unauthorised phone cannot be read')

  // Two phones, one in fastboot: the technician picks each in turn.
  answers([
    'call: adb devices -l\nstdout: List of devices attached\\nR58M31ABCDE device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\\n',
    'call: fastboot devices\nstdout: FB0042\\tfastboot\\n',
    'call: adb -t 3 reboot recovery\n',
    // The first way to the torch is refused; the second is taken.
    'call: adb -t 3 shell cmd flashlight set true\nstdout: Exception occurred while executing: unknown command\\n',
    'call: adb -t 3 shell cmd torch on\n',
    'call: adb -t 3 shell am start -a android.media.action.STILL_IMAGE_CAMERA --ei android.intent.extras.CAMERA_FACING 0\nstdout: Starting: Intent { act=android.media.action.STILL_IMAGE_CAMERA }\\n',
    // The reading waits on the phone until it is cancelled.
    'call: adb -t 3 shell *\ndelay-ms: 60000',
  ].join('\n\n'))
  await refresh.click()
  const device = page.getByRole('combobox', { name: 'Aparelho' })
  await device.locator('option').nth(2).waitFor({ state: 'attached', timeout: hangBound })
  const options = await device.locator('option').allInnerTexts()
  expect(options.length === 3 && options[0] === 'Selecione o aparelho', `the phones offered: ${JSON.stringify(options)}`)
  expect((await device.inputValue()) === 'R58M31ABCDE:adb', 'the phone chosen before stays chosen')

  await device.selectOption('FB0042:fastboot')
  await page.getByRole('combobox', { name: /^Modo/ }).selectOption('shutdown')
  await bridge.post('/__vade/test/dialogs', [true])
  await page.getByRole('button', { name: 'Enviar comando' }).click()
  await page.getByRole('alert').getByText('Este modo não está disponível no transporte selecionado.').waitFor({ timeout: hangBound })
  expect(!logged().some((c) => c.startsWith('fastboot -s FB0042')), `nothing sent to the fastboot phone: ${logged().join(' | ')}`)

  await device.selectOption('R58M31ABCDE:adb')
  expect((await page.getByRole('alert').count()) === 0, 'a change of phone clears the failure')
  await page.getByRole('button', { name: 'Ler e analisar aparelho' }).click()
  const reading = () => logged().some((c) => c.startsWith('adb -t 3 shell '))
  await settled(() => reading())
  expect(reading(), 'the reading reached the phone')
  await page.getByRole('button', { name: 'Cancelar leitura' }).click()
  await page.getByRole('alert').getByText('Operação cancelada.').waitFor({ timeout: hangBound })
  await until(page, () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Ler e analisar aparelho'))?.disabled === false, null, 'the reading can start again')

  await page.getByRole('combobox', { name: /^Modo/ }).selectOption('recovery')
  await bridge.post('/__vade/test/dialogs', [false])
  await page.getByRole('button', { name: 'Enviar comando' }).click()
  await page.getByRole('alert').getByText('Operação cancelada.').waitFor({ timeout: hangBound })
  expect(!logged().includes('adb -t 3 reboot recovery'), 'a declined reboot sends nothing')
  await bridge.post('/__vade/test/dialogs', [true])
  await page.getByRole('button', { name: 'Enviar comando' }).click()
  await page.getByRole('status').getByText('Comando enviado. Aguarde o aparelho reconectar e atualize a lista.').waitFor({ timeout: hangBound })
  expect(logged().filter((c) => c === 'adb -t 3 reboot recovery').length === 1, `rebooted into recovery once: ${logged().join(' | ')}`)

  // The controls on the hardware cards, each after its question.
  await tab(page, 'Testes de hardware')
  const hardware = page.getByRole('tabpanel', { name: 'Testes de hardware' })
  await bridge.post('/__vade/test/dialogs', [true])
  await hardware.getByRole('button', { name: 'Ligar lanterna', exact: true }).click()
  await hardware.getByText('Comando aceito. Confira o aparelho e registre a observação.').waitFor({ timeout: hangBound })
  const torch = logged().filter((c) => c.startsWith('adb -t 3 shell cmd'))
  expect(JSON.stringify(torch) === '["adb -t 3 shell cmd flashlight set true","adb -t 3 shell cmd torch on"]', `the torch: ${JSON.stringify(torch)}`)
  await bridge.post('/__vade/test/dialogs', [false])
  await hardware.getByRole('button', { name: 'Traseira', exact: true }).click()
  await hardware.getByRole('alert').getByText('Operação cancelada.').waitFor({ timeout: hangBound })
  expect(!logged().some((c) => c.includes('STILL_IMAGE_CAMERA')), 'a declined control sends nothing')
  await bridge.post('/__vade/test/dialogs', [true])
  await hardware.getByRole('button', { name: 'Traseira', exact: true }).click()
  // The torch's acceptance may still be on the card: wait for the call itself.
  const rear = (c) => c.includes('STILL_IMAGE_CAMERA --ei android.intent.extras.CAMERA_FACING 0')
  await settled(() => logged().some(rear))
  expect(logged().some(rear), 'the rear camera opened')

  const questions = (await asked()).slice(before)
  expect(
    questions.length === 6 &&
      questions.slice(0, 3).every((q) => q.startsWith('Alterar modo do aparelho: O aparelho ')) &&
      questions[0].includes('FB0042') && questions[2].includes('R58M31ABCDE') &&
      questions.slice(3).every((q) => q === 'Teste de hardware: Executar a ação de teste no aparelho R58M31ABCDE? Confira a tela e as permissões do Android.'),
    `the questions asked: ${JSON.stringify(questions)}`,
  )
  await review(page, 'controles')
})

scenario('saved reports: a long list shows more on request, and a report is deleted only once confirmed', async ({ page, open }) => {
  await enter(page, open)
  phone()
  // 52 readings beside those the other scenarios saved: the list shows 50, then the rest.
  const earlier = (await ws(page, { operation: 'records_list', kind: 'android' })).length
  for (let i = 1; i <= 52; i++) {
    const saved = await ws(page, {
      operation: 'record_save',
      record: { kind: 'android', title: `Leitura ${String(i).padStart(2, '0')}`, target: `SERIAL${i}`, data: { analysis: { verdict: `Conclusão ${i}` } } },
    })
    expect(typeof saved?.id === 'string', `record ${i} saved: ${JSON.stringify(saved)}`)
  }
  await page.evaluate(() => (location.hash = '#/android?tab=reports'))
  const list = page.getByRole('region', { name: /^Registros salvos/ })
  await list.waitFor({ timeout: hangBound })
  const rows = list.locator('.record-list li')
  await rows.nth(49).waitFor({ timeout: hangBound })
  expect((await rows.count()) === 50, `the first 50 rows: ${await rows.count()}`)
  await list.getByRole('button', { name: 'Mostrar mais registros' }).click()
  await rows.nth(earlier + 51).waitFor({ timeout: hangBound }).catch(() => {})
  expect((await rows.count()) === earlier + 52, `all ${earlier + 52} rows: ${await rows.count()}`)
  expect((await list.getByRole('button', { name: 'Mostrar mais registros' }).count()) === 0, 'no more to show')
  await list.getByLabel('Buscar por cliente, OS, título ou aparelho').fill('serial5')
  await until(page, () => document.querySelectorAll('.record-browser .record-list li').length === 4, null, 'SERIAL5 and SERIAL50 to 52')

  // Opened, then deleted: declined first, then confirmed.
  await list.getByRole('button', { name: /^Leitura 51/ }).click()
  const report = page.getByRole('region', { name: 'Relatório aberto' })
  await report.getByText('Conclusão 51').waitFor({ timeout: hangBound })
  await bridge.post('/__vade/test/dialogs', [false])
  await list.getByRole('button', { name: 'Excluir Leitura 51' }).click()
  await list.getByRole('alert').getByText('Operação cancelada.').waitFor({ timeout: hangBound })
  expect((await rows.count()) === 4 && (await report.count()) === 1, 'a declined deletion keeps the row and the open report')
  await bridge.post('/__vade/test/dialogs', [true])
  await list.getByRole('button', { name: 'Excluir Leitura 51' }).click()
  await until(page, () => document.querySelectorAll('.record-browser .record-list li').length === 3, null, 'the row leaves the list')
  await report.waitFor({ state: 'detached' })
  const left = await ws(page, { operation: 'records_list', kind: 'android' })
  expect(left.length === earlier + 51 && !left.some((r) => r.title === 'Leitura 51'), `the store keeps the others: ${left.length}`)
  const [question] = (await bridge.get('/__vade/test/dialogs')).slice(-1)
  expect(question?.title === 'Excluir registro' && question?.text === 'Este registro será excluído desta bancada.', `the question: ${JSON.stringify(question)}`)
  await review(page, 'relatorios-lista')
})

// A firmware file the inspection accepts: one root BuildManifest.plist for
// the restored model, padded past the smallest IPSW size.
const udid = '00008030-001A2B3C4D5E802E'
const ipsw = join(scratch, 'iPhone12,1_18.1_22B83_Restore.ipsw')
writeFileSync(ipsw, storedZip([
  {
    name: 'BuildManifest.plist',
    data: '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' +
      '<key>ProductBuildVersion</key><string>22B83</string><key>ProductVersion</key><string>18.1</string>' +
      '<key>SupportedProductTypes</key><array><string>iPhone12,1</string></array></dict></plist>\n',
  },
  { name: 'Firmware/all_flash/placeholder.bin', data: Buffer.alloc(2048) },
]))
const restorePids = join(scratch, 'idevicerestore.pid')
// The iPhone being restored, and a restore tool that shows its progress and
// then works until it is stopped.
const restoringIphone = [
  `call: idevice_id -l\nstdout: ${udid}\\n`,
  'call: irecovery -q\nexit: 1',
  `call: ideviceinfo -u ${udid} -k ProductType\nstdout: iPhone12,1\\n`,
  `call: ideviceinfo -u ${udid} -k UniqueChipID\nstdout: 1311768467463790320\\n`,
  `call: idevicerestore *\nstdout: Sending filesystem now...\\n\nstdout: [==========          ] 37.0%\\n\npid-file: ${restorePids}\ndelay-ms: 120000`,
].join('\n\n')
const restorePid = () => Number(readFileSync(restorePids, 'utf8').split('\n')[0])
const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}
const status = (url) =>
  new Promise((resolve) => get(url, (res) => (res.resume(), resolve(res.statusCode))).on('error', (e) => resolve(e.code)))
const restoreState = (page) => ws(page, { operation: 'restore_state' })

scenario('cancelling the automatic tests spares a running restore; a guided test starts and stops; the agent is installed', async ({ page, open }) => {
  await enter(page, open, tools)
  phone(restoringIphone)
  const [iphone] = await ws(page, { operation: 'iphone_devices' })
  expect(iphone?.serial === udid, `the iPhone listed: ${JSON.stringify(iphone)}`)
  await bridge.post('/__vade/test/dialogs', [{ path: ipsw }])
  const firmware = await ws(page, { operation: 'restore_select' })
  expect(JSON.stringify(firmware?.models) === '["iPhone12,1"]', `firmware chosen: ${JSON.stringify(firmware)}`)
  await bridge.post('/__vade/test/dialogs', [true])
  const started = await ws(page, { operation: 'restore_start', target: iphone, firmware_id: firmware.id, erase: false })
  expect(started?.phase === 'running', `restore started: ${JSON.stringify(started)}`)
  await settled(async () => (await restoreState(page)).percent === 37)
  expect((await restoreState(page)).percent === 37, 'the restore shows its progress')
  const tool = restorePid()
  expect(alive(tool), 'the restore tool runs')

  phone(
    'call: adb -t 3 shell am get-current-user\nstdout: 0\\n',
    // The fourth test of the sequence hangs on the phone until cancelled.
    'call: adb -t 3 shell cmd wifi status\ndelay-ms: 60000',
    'call: adb -t 3 shell settings get system *\nstdout: null\\n',
    'call: adb -t 3 shell am start *\nstdout: Starting: Intent { act=android.intent.action.VIEW }\\n',
    'call: adb -t 3 reverse *\n',
    'call: adb -t 3 shell input *\n',
    'call: adb -t 3 shell settings put *\n',
    'call: adb -t 3 shell settings delete *\n',
    'call: adb -t 3 install *\nstdout: Performing Streamed Install\\nSuccess\\n',
  )
  await openAndroid(page)

  // The tabs: only the chosen one in the Tab order, the arrows move the choice.
  const tabs = page.getByRole('tablist', { name: 'Áreas do Android' }).getByRole('tab')
  expect(JSON.stringify(await tabs.evaluateAll((t) => t.map((e) => e.tabIndex))) === '[0,-1,-1,-1,-1]', 'one tab in the Tab order')
  await page.getByRole('tab', { name: 'Diagnóstico', exact: true }).focus()
  await page.keyboard.press('ArrowRight')
  const hardwareTab = page.getByRole('tab', { name: 'Testes de hardware', exact: true })
  expect((await hardwareTab.getAttribute('aria-selected')) === 'true', 'ArrowRight chose the next tab')
  expect(await hardwareTab.evaluate((e) => e === document.activeElement), 'the chosen tab has the focus')
  await page.getByRole('tabpanel', { name: 'Testes de hardware' }).waitFor()

  await page.getByRole('button', { name: 'Rodar autotestes' }).click()
  await page.getByText('Autoteste 4 de 9 · Wi-Fi').waitFor({ timeout: hangBound })
  await settled(() => logged().includes('adb -t 3 shell cmd wifi status'))
  const late = page.waitForResponse(
    (r) => r.url().endsWith('/__vade/ipc/workspace_request') && r.request().postData()?.includes('"test":"wifi"'),
    { timeout: hangBound },
  )
  await page.getByRole('button', { name: 'Cancelar autotestes' }).click()
  await page.getByText('Teste encerrado pelo computador.').waitFor()
  await late
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  const statuses = await page.locator('.hardware-item').evaluateAll((items) =>
    Object.fromEntries(items.map((i) => [i.getAttribute('aria-label').replace('Resultado de ', ''), i.dataset.status])))
  expect(statuses['Wi-Fi'] === 'untested' && statuses.Bluetooth === 'untested' && statuses.NFC === 'untested',
    `the cancelled test's reply and the rest left alone: ${JSON.stringify(statuses)}`)
  expect(statuses['Alto-falante'] === 'unavailable' && statuses['Vibração'] === 'unavailable', `the first three marked: ${JSON.stringify(statuses)}`)
  expect(!logged().some((c) => c.includes('bluetooth_manager')), 'nothing sent after the cancel')
  await page.getByText('3 de 23 itens registrados').waitFor()

  // A guided test in the phone's browser: its page served while it runs, gone once it stops.
  const android = (await ws(page, { operation: 'android_devices' }))[0]
  const guided = await ws(page, { operation: 'hardware_start', target: android, test: 'rear_camera' })
  expect(typeof guided?.session_id === 'string', `guided test started: ${JSON.stringify(guided)}`)
  const opened = logged().find((c) => c.startsWith('adb -t 3 shell am start'))
  const pageUrl = opened?.split(' -d ')[1]
  expect(pageUrl?.startsWith('http://127.0.0.1:'), `the phone was sent the page: ${opened}`)
  expect(logged().some((c) => /^adb -t 3 reverse tcp:\d+ tcp:\d+$/.test(c)), `the port forwarded: ${logged().join(' | ')}`)
  expect((await status(pageUrl)) === 200, 'the guided page is served')
  expect((await ws(page, { operation: 'hardware_stop' })) === null, 'the guided test stopped')
  expect(logged().some((c) => /^adb -t 3 reverse --remove tcp:\d+$/.test(c)), 'the forwarding removed')
  expect((await status(pageUrl)) !== 200, 'the guided page is gone')

  // The agent from the runtime folder, after the confirmation.
  await tab(page, 'Remoção de vírus')
  await bridge.post('/__vade/test/dialogs', [true])
  await page.getByRole('button', { name: 'Instalar ou atualizar agente' }).click()
  await page.locator('.apps-message').getByText('Agente instalado.').waitFor({ timeout: hangBound })
  expect(logged().includes(`adb -t 3 install --user 0 -r ${agentPackage}`), `the agent installed: ${logged().join(' | ')}`)

  // The restore went on through every cancel; stopping it ends the run clean.
  const after = await restoreState(page)
  expect(after.phase === 'running' && after.session_id === started.session_id && alive(tool), `the restore still runs: ${JSON.stringify(after)}`)
  await bridge.post('/__vade/test/dialogs', [true])
  expect((await ws(page, { operation: 'restore_stop' })) === null, 'restore stopped')
  const stopped = await restoreState(page)
  expect(stopped.phase === 'cancelled' && !alive(tool), `the restore ended: ${JSON.stringify(stopped)}`)
})

await runThenStop(bridge, 'Android bridge scenarios', [scratch])
