// The pages against the real backend: starts the test bridge (the real
// command surface and workbench road behind loopback HTTP), opens its window
// in Debian's headless Chromium and tears both down. Every scenario fails on
// a content security policy violation or a page error.
//
//   node tests/e2e/bridge_smoke.mjs path/to/vade_test_bridge
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { runThenStop, startBridge } from './bridge_process.mjs'
import { expect, scenario, screenshot, settled, until } from '../../web/tests/e2e/harness.mjs'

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
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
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

// ---- the screens against the real store ---------------------------------------

const ws = (page, request) =>
  page.evaluate((r) => globalThis.__VADE_INTERNALS__.invoke('workspace_request', { request: r }), request)
const nav = (page, name) => page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name, exact: true }).click()
async function enter(page, open) {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
}
// The screen as it is, in the dark and the light theme, at 1280x800.
async function shots(page, name) {
  await page.setViewportSize({ width: 1280, height: 800 })
  const theme = await page.locator('.workbench').getAttribute('data-theme')
  for (const t of ['dark', 'light']) {
    await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), t)
    await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), t)
    await screenshot(page, `${name}-${t}`)
  }
  await page.locator('.workbench').evaluate((el, v) => (el.dataset.theme = v), theme)
  await page.locator('.titlebar').evaluate((el, v) => (el.dataset.theme = v), theme)
}

const reading = (target, verdict) => ({
  kind: 'android', id: null, title: 'Relatório Android', target,
  data: {
    sections: [{ title: 'Bateria', data: { analysis: { verdict, checks: [{ label: 'Carga', status: 'ok', note: '85%' }] }, log: 'boot log bruto' } }],
    phase: 'entrada', notes: 'Tela trincada', workshop: 'Oficina', technician: 'Bia', contact: '',
  },
})
const exports = join(bridge.data, 'exportados')
mkdirSync(exports, { recursive: true })

scenario('a repair order is saved, a report attached twice under one request id is kept once, a reading is linked and a report exported', async ({ page, open }) => {
  await enter(page, open)
  await nav(page, 'Atendimento')
  await page.getByRole('heading', { name: 'Atendimento', level: 1 }).waitFor()
  await page.getByRole('heading', { name: 'Novo atendimento' }).waitFor()
  await page.getByRole('textbox', { name: 'Nome do cliente', exact: true }).fill('Ana Souza')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).fill('  2041  ')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).press('Enter')
  await page.getByText('Atendimento salvo. OS 2041 · Ana Souza').waitFor()
  await page.getByText('Esta OS ainda não tem relatórios.').waitFor()
  const order = (await ws(page, { operation: 'records_list', kind: 'repair' })).find((o) => o.target === '2041')
  expect(order, 'the order is stored under its trimmed number')
  const stored = await ws(page, { operation: 'record_get', kind: 'repair', id: order.id })
  expect(stored.data.orderNumber === '2041' && stored.data.customer === 'Ana Souza' && stored.data.schema === 'service-order-v1', `order data: ${JSON.stringify(stored.data)}`)

  // A retry of the same save (same request id, same content) stores one report.
  const attach = { operation: 'attach_report', repair_id: order.id, request_id: 'ab'.repeat(16), record: reading('R58N1234ABC', 'Bateria revisada') }
  const first = await ws(page, attach)
  const again = await ws(page, attach)
  expect(first.id === attach.request_id && again.id === attach.request_id, 'both answers name the one report')
  expect((await ws(page, { operation: 'repair_reports', repair_id: order.id })).length === 1, 'one report stored')
  await ws(page, { operation: 'record_save', record: reading('R58N9999XYZ', 'Leitura de saída') })

  // Opening the order again reloads its lists.
  await page.getByRole('region', { name: 'Últimos atendimentos' }).locator('.record-open', { hasText: 'OS 2041 · Ana Souza' }).click()
  const ofOrder = page.getByRole('region', { name: 'Relatórios da OS' })
  await ofOrder.locator('.record-open', { hasText: 'Relatório Android' }).click()
  const report = ofOrder.getByRole('region', { name: 'Relatório aberto' })
  await report.getByText('Bateria revisada').waitFor()
  expect((await report.locator('.report-section li').first().innerText()).startsWith('Carga · Funcionou'), 'check row with its status word')
  await until(page, () => document.activeElement?.getAttribute('aria-label') === 'Relatório aberto', null, 'the report takes the focus')

  // Export as text, without and then with the device's identifiers.
  await bridge.dialogs([{ path: join(exports, 'sem-identificadores.txt') }, { path: join(exports, 'completo.txt') }])
  await report.getByRole('button', { name: 'Exportar TXT' }).click()
  await report.getByText('Exportação concluída.').waitFor()
  const plain = readFileSync(join(exports, 'sem-identificadores.txt'), 'utf8')
  expect(plain.includes('Registro bruto omitido.') && !plain.includes('boot log bruto') && !plain.includes('R58N1234ABC'), `export without identifiers: ${plain}`)
  await report.getByRole('checkbox', { name: 'Incluir identificadores do aparelho no relatório exportado' }).check()
  await report.getByRole('button', { name: 'Exportar TXT' }).click()
  await settled(() => readFileSafe(join(exports, 'completo.txt')))
  expect(readFileSafe(join(exports, 'completo.txt')).includes('boot log bruto'), 'the raw log goes with identifiers')
  const saveDialogs = (await bridge.get('/__vade/test/dialogs')).filter((d) => d.title === 'Exportar relatório')
  expect(saveDialogs.length === 2, `save dialogs: ${JSON.stringify(saveDialogs)}`)

  // The reading without an order is linked to the open order.
  const loose = page.getByRole('region', { name: 'Leituras sem OS' })
  await loose.locator('.record-open', { hasText: 'R58N9999XYZ' }).click()
  await loose.getByRole('region', { name: 'Relatório aberto' }).getByText('Leitura de saída').waitFor()
  await page.getByRole('textbox', { name: 'Nome do cliente', exact: true }).fill('Ana S.')
  await loose.getByText('Abra ou salve um atendimento com o nome do cliente e o número da OS para vincular esta leitura.').waitFor()
  await page.getByRole('textbox', { name: 'Nome do cliente', exact: true }).fill('Ana Souza')
  await loose.getByRole('button', { name: 'Vincular relatório à OS 2041 · Ana Souza' }).click()
  await page.getByText('Relatório vinculado. OS 2041 · Ana Souza').waitFor()
  await ofOrder.getByRole('region', { name: 'Relatório aberto' }).getByText('Leitura de saída').waitFor()
  expect((await ws(page, { operation: 'repair_reports', repair_id: order.id })).length === 2, 'two reports on the order')
  expect((await ws(page, { operation: 'unassigned_reports' })).length === 0, 'no reading left without an order')
  await shots(page, 'atendimento')
})

function readFileSafe(path) {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return ''
  }
}

scenario('two stored readings are compared through the analysis service', async ({ page, open }) => {
  await enter(page, open)
  await nav(page, 'Android')
  await page.getByRole('tablist', { name: 'Áreas do Android' }).getByRole('tab', { name: 'Relatórios salvos', exact: true }).click()
  const compare = page.getByRole('region', { name: 'Comparar entrada e saída' })
  await compare.getByRole('option', { name: /R58N9999XYZ/ }).first().waitFor({ state: 'attached' })
  const before = compare.getByLabel('Antes · entrada')
  const after = compare.getByLabel('Depois · saída')
  const button = compare.getByRole('button', { name: 'Comparar leituras' })
  expect(await button.isDisabled(), 'nothing chosen yet')
  await before.selectOption({ label: 'Relatório Android · OS 2041 · Ana Souza · R58N1234ABC' })
  await after.selectOption({ label: 'Relatório Android · OS 2041 · Ana Souza · R58N1234ABC' })
  expect(await button.isDisabled(), 'one record on both sides')
  await after.selectOption({ label: 'Relatório Android · OS 2041 · Ana Souza · R58N9999XYZ' })
  await button.click()
  const result = compare.getByRole('region', { name: 'Resultado da análise' })
  await result.getByRole('heading', { name: 'Comparação concluída' }).waitFor()
  await result.getByText('Entrada R58N1234ABC comparada com a saída R58N9999XYZ.').waitFor()
  await result.getByText('Precisa revisar').waitFor()
  await shots(page, 'android-comparar')
})

scenario('settings are saved and kept after a reload; a tools folder is chosen and the data folder opened', async ({ page, open }) => {
  await enter(page, open)
  await shots(page, 'inicio')
  await nav(page, 'Configurações')
  const workshop = page.getByLabel('Nome da assistência')
  await until(page, () => document.querySelectorAll('.tool-rows li').length > 0, null, 'tool rows listed')
  await workshop.fill('Oficina do Centro')
  await page.getByRole('button', { name: 'Salvar configurações' }).click()
  await page.getByText('Configurações salvas.').waitFor()
  await shots(page, 'configuracoes')
  await page.reload()
  await page.getByRole('heading', { name: 'Configurações', level: 1 }).waitFor()
  expect((await page.getByLabel('Nome da assistência').inputValue()) === 'Oficina do Centro', 'kept after a reload')

  await page.getByLabel('Areia').check()
  await page.getByText('Tema aplicado e salvo.').waitFor()
  expect((await page.locator('.workbench').getAttribute('data-theme')) === 'sand', 'the workbench changed colour')
  expect((await ws(page, { operation: 'settings_get' })).theme === 'sand', 'theme stored')

  const tools = mkdtempSync(join(bridge.data, 'ferramentas-'))
  await bridge.dialogs([{ path: tools }])
  await page.getByRole('button', { name: 'Escolher pasta' }).first().click()
  await until(page, () => !document.querySelector('.settings-page [role=status].task-message'), null, 'folder chosen')
  await settled(async () => (await ws(page, { operation: 'settings_get' })).adb_dir === tools)
  expect((await ws(page, { operation: 'settings_get' })).adb_dir === tools, 'tools folder stored')

  await page.getByRole('button', { name: 'Abrir pasta de dados' }).click()
  await settled(async () => (await bridge.get('/__vade/test/opened')).length > 0)
  const opened = await bridge.get('/__vade/test/opened')
  expect(opened.some((o) => JSON.stringify(o).includes(bridge.data)), `data folder opened: ${JSON.stringify(opened)}`)

  await page.getByRole('button', { name: 'Baixar platform-tools' }).click()
  const refusal = page.locator('.settings-page').getByRole('alert')
  await refusal.waitFor()
  expect((await refusal.innerText()).length > 0, 'the installer answers its sentence')
  await nav(page, 'Ajuda e suporte')
  await page.getByRole('heading', { name: 'Interpretar um resultado' }).waitFor()
  await shots(page, 'ajuda')
})

scenario('the profile shows the account with its avatar and signs out', async ({ page, open }) => {
  await enter(page, open)
  await nav(page, 'Perfil')
  const account = page.getByRole('region', { name: 'Conta Zuriz' })
  await account.getByRole('heading', { name: 'Técnica de Teste' }).waitFor()
  await account.getByText('@tecnica', { exact: true }).waitFor()
  await until(page, () => document.querySelector('.avatar img')?.getAttribute('src')?.startsWith('data:image/png;base64,'), null, 'avatar shown')
  expect((await page.locator('.avatar img').getAttribute('referrerpolicy')) === 'no-referrer', 'no referrer')
  await account.getByRole('button', { name: 'Editar perfil no Auth' }).click()
  await settled(async () => JSON.stringify(await bridge.get('/__vade/test/opened')).includes('/configuracoes/perfil'))
  expect(JSON.stringify(await bridge.get('/__vade/test/opened')).includes('/configuracoes/perfil'), 'the profile page was opened')
  await shots(page, 'perfil')
  await account.getByRole('button', { name: 'Sair da conta' }).click()
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
})

await runThenStop(bridge, 'bridge scenarios')
