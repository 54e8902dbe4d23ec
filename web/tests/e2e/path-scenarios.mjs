// Three paths a technician takes end to end on the fake bridge: earlier local
// repairs of the board's model, one action on several ticked apps, and a
// service page handed to the system browser.
import { expect, scenario, until } from './harness.mjs'
import { fakeBench, iphoneTab, openAt, requests } from './bench-fake.mjs'

const repairTitle = 'Reparo UART · '
const signal = 'Queda de alimentação'

scenario('"Buscar reparos locais do modelo" lists the repaired records of the typed model that share a signal of this log', async ({ page, open }) => {
  const repaired = (id, target, outcome, signals, extra = {}) => ({
    id, kind: 'uart', title: repairTitle + target, target,
    data: { outcome, status: 'Reparo confirmado', result: 'Liga e inicia o Android', procedure: 'Troca do PMIC', signals, ...extra },
  })
  const stored = [
    repaired('r1', 'moto g8', 'confirmed', [signal, 'Outro sinal']),
    // The same model in other letters; repaired, but shares no signal.
    repaired('r2', 'Moto G8', 'probable', ['Outro sinal']),
    // Not repaired: still open.
    repaired('r3', 'MOTO G8', 'open', [signal]),
    // Another model, and a record that is not a repair.
    repaired('r4', 'moto e7', 'confirmed', [signal]),
    { id: 'r5', kind: 'uart', title: 'Leitura UART', target: 'moto g8', data: {} },
  ]
  await fakeBench(page, 'dark', {
    serial_ports: [],
    records_list: stored.map(({ data: _data, ...row }) => row),
    record_get: Object.fromEntries(stored.map((r) => [r.id, r])),
    'analyze:analyzeUart': {
      diagnostic: { title: 'Boot interrompido', severity: 'warning' },
      platform: { id: 'qualcomm' },
      findings: [{ title: signal, text: 'PMIC reset', severity: 'error', category: 'error', line: 1 }],
    },
  })
  await openAt(page, open, '/uart', 'Leitor UART')
  await page.getByRole('button', { name: 'Colar log' }).click()
  await page.getByLabel('Texto do log').fill('Format: Log Type - Time\nB - 1 - SBL1, Start\nPMIC reset')
  await page.getByRole('button', { name: 'Preparar importação' }).click()
  await page.getByRole('button', { name: 'Usar este texto' }).click()
  await page.getByLabel('Modelo da placa ou aparelho').fill('  Moto G8 ')
  await page.getByText('Detalhes do diagnóstico').click()
  const bench = page.getByRole('region', { name: 'Diagnóstico de bancada UART' })
  const search = bench.getByRole('button', { name: 'Buscar reparos locais do modelo' })
  await until(page, () => [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Buscar reparos locais') && !b.disabled), null, 'the search is offered once the log has signals')
  await search.click()
  await bench.getByText('Evidências em comum · Queda de alimentação').waitFor()
  const shown = await bench.locator('.case').filter({ hasText: 'Evidências em comum' }).allInnerTexts()
  expect(shown.length === 1 && shown[0].includes('Reparo UART · moto g8') && shown[0].includes('Reparo confirmado · Liga e inicia o Android') && shown[0].includes('Troca do PMIC'), `found: ${JSON.stringify(shown)}`)
  // Only the repairs of this model were read.
  const read = (await requests(page, 'record_get')).map((r) => r.id).sort()
  expect(JSON.stringify(read) === '["r1","r2","r3"]', `records read: ${read}`)

  // Another model: none in common.
  await page.getByLabel('Modelo da placa ou aparelho').fill('moto z')
  await until(page, () => [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Buscar reparos locais') && !b.disabled), null, 'the search is offered again')
  await search.click()
  await bench.getByText('Nenhum reparo local com evidência em comum.').waitFor()
})

scenario('"Aplicar às seleções" acts on the ticked apps in the order ticked and stops when the technician declines', async ({ page, open }) => {
  const phone = { serial: 'R58M30ABCDE', transport: 'adb', transport_id: 3, label: 'SM-A515F', state: 'device' }
  const app = (packageName, label) => ({ packageName, label })
  await fakeBench(page, 'dark', {
    android_devices: [phone],
    android_security: {
      userId: 0,
      apps: [app('com.exemplo.lanterna', 'Lanterna'), app('com.exemplo.limpador', 'Limpador'), app('com.exemplo.teclado', 'Teclado'), app('com.exemplo.vpn', 'VPN')],
    },
    android_app_action: {
      'com.exemplo.teclado': { reject: 'Ação cancelada pelo técnico.' },
      'com.exemplo.vpn': { reject: 'O pacote não existe.' },
    },
  })
  await openAt(page, open, '/android?tab=apps', 'Diagnóstico Android')
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  await page.getByRole('button', { name: 'Analisar aplicativos' }).click()
  await page.getByText('4 aplicativos · perfil 0').waitFor()

  // Ticked out of list order; the first batch goes through one refusal that
  // is not a declined question and carries on.
  for (const name of ['VPN', 'Lanterna']) await page.getByRole('checkbox', { name: `Selecionar ${name}` }).check()
  await page.getByText('Ação em 2 aplicativos').waitFor()
  await page.getByLabel('Ação em 2 aplicativos').selectOption('force_stop')
  await page.getByRole('button', { name: 'Aplicar às seleções' }).click()
  const message = page.locator('.apps-message')
  await message.getByText('com.exemplo.lanterna · concluído').waitFor()
  expect((await message.innerText()) === 'com.exemplo.vpn · O pacote não existe.\ncom.exemplo.lanterna · concluído', `first batch: ${await message.innerText()}`)

  // A declined question stops the batch: nothing is sent for the apps after it.
  await page.getByRole('checkbox', { name: 'Selecionar VPN' }).uncheck()
  await page.getByRole('checkbox', { name: 'Selecionar Lanterna' }).uncheck()
  for (const name of ['Limpador', 'Teclado', 'Lanterna']) await page.getByRole('checkbox', { name: `Selecionar ${name}` }).check()
  await page.getByLabel('Ação em 3 aplicativos').selectOption('disable')
  const before = (await requests(page, 'android_app_action')).length
  await page.getByRole('button', { name: 'Aplicar às seleções' }).click()
  await message.getByText('com.exemplo.teclado · Ação cancelada pelo técnico.').waitFor()
  const sent = (await requests(page, 'android_app_action')).slice(before)
  expect(
    JSON.stringify(sent.map((r) => [r.package, r.action, r.user, r.permission, r.target.serial])) ===
      JSON.stringify([
        ['com.exemplo.limpador', 'disable', 0, null, phone.serial],
        ['com.exemplo.teclado', 'disable', 0, null, phone.serial],
      ]),
    `sent: ${JSON.stringify(sent)}`,
  )
  expect((await message.innerText()) === 'com.exemplo.limpador · concluído\ncom.exemplo.teclado · Ação cancelada pelo técnico.', `second batch: ${await message.innerText()}`)
})

scenario('"Abrir no navegador" hands the service page to the system browser and closes the page in the workbench', async ({ page, open }) => {
  await fakeBench(page, 'dark', { iphone_service: null })
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  await page.getByRole('button', { name: 'Consultar impedimento' }).click()
  const dialog = page.getByRole('dialog', { name: /Consultar IMEI impedido/ })
  await dialog.waitFor()
  expect(await page.getByRole('button', { name: 'Voltar' }).evaluate((b) => b === document.activeElement), '"Voltar" has the focus')
  await until(page, () => window.__fake.callsOf('workspace_request').some((c) => c.args.request.command?.action === 'open'), null, 'the page opened')
  await dialog.getByRole('button', { name: 'Abrir no navegador' }).click()
  await dialog.waitFor({ state: 'detached' })
  const commands = (await requests(page, 'iphone_service')).map((r) => r.command)
  const [opened] = commands
  expect(opened.action === 'open' && opened.service === 'blocked_imei', `opened: ${JSON.stringify(opened)}`)
  const browser = commands.filter((c) => c.action === 'browser')
  const closed = commands.filter((c) => c.action === 'close')
  expect(browser.length === 1 && browser[0].service === 'blocked_imei' && Object.keys(browser[0]).length === 2, `browser: ${JSON.stringify(browser)}`)
  expect(closed.length === 1 && closed[0].panel === opened.panel, `the page in the workbench is closed: ${JSON.stringify(closed)}`)
  // The card is there to open again.
  await page.getByRole('button', { name: 'Consultar impedimento' }).waitFor()

  // A browser that cannot be opened leaves the page open with the sentence.
  await page.evaluate(() => {
    const answer = window.__fake.replies.workspace_request
    window.__fake.replies.workspace_request = (args) =>
      args.request.command?.action === 'browser' ? { reject: 'Não foi possível abrir o navegador.' } : answer(args)
  })
  await page.getByRole('button', { name: 'Consultar impedimento' }).click()
  await dialog.getByRole('button', { name: 'Abrir no navegador' }).click()
  await dialog.getByRole('alert').getByText('Não foi possível abrir o navegador.').waitFor()
  expect(await dialog.isVisible(), 'the dialog stays open')
})
