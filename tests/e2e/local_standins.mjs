// The workbench's main job with no phone attached, its analysis answered as
// `scripts/run --local` answers it (the stand-in of standins/, inside
// the test bridge): a demo port on the UART screen is read, analysed as a
// local demonstration and its repair record saved; a repair order is saved
// and a report of it exported through the stand-in's rendering.
//
//   node tests/e2e/local_standins.mjs path/to/vade_test_bridge
import { mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { runThenStop, startBridge } from './bridge_process.mjs'
import { expect, hangBound, scenario, screenshot, until } from '../../web/tests/e2e/harness.mjs'

const bridgePath = process.argv[2]
if (!bridgePath) {
  console.error('usage: local_standins.mjs path/to/vade_test_bridge')
  process.exit(2)
}

const notice = 'Demonstração local: esta resposta foi gerada neste computador a partir dos dados enviados e não é um diagnóstico real.'
const bridge = await startBridge(bridgePath, ['--analysis', 'standin'])
const exports = mkdtempSync(join(tmpdir(), 'vade-local-exports-'))
const calls = async (method) => (await bridge.get('/__vade/test/analysis')).filter((c) => c.method === method)
const ws = (page, request) => page.evaluate((r) => globalThis.__VADE_INTERNALS__.invoke('workspace_request', { request: r }), request)

async function enter(page, open) {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
}

scenario('a demo port is read, analysed as a local demonstration and its repair record saved', async ({ page, open }) => {
  await enter(page, open)
  await page.evaluate(() => (location.hash = '#/uart'))
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor({ timeout: hangBound })
  await until(page, () => [...document.querySelectorAll('option')].some((o) => o.value.startsWith('demo:')), null, 'demo ports listed')
  const demo = await page.evaluate(() => [...document.querySelectorAll('option')].find((o) => o.value.startsWith('demo:')).value)
  await page.locator('#uart-porta').selectOption(demo)
  await page.getByRole('button', { name: 'Conectar' }).click()
  await page.getByText('Simulação concluída. Nenhum hardware envolvido.').waitFor({ timeout: hangBound })
  await page.getByText('Leitura carregada').waitFor()
  await page.getByText('Demonstração local — sem diagnóstico').first().waitFor({ timeout: hangBound })
  await until(page, (n) => document.body.textContent.includes(n), notice, 'the demonstration notice on the page')
  const sent = await calls('analyzeUart')
  expect(sent.length >= 1 && typeof sent.at(-1).input.log === 'string' && sent.at(-1).input.log.length > 0, `the log went to the analysis: ${JSON.stringify(sent).slice(0, 200)}`)

  await page.getByText('Detalhes do diagnóstico').click()
  await page.getByText('Registrar Reparo Confirmado').click()
  await page.getByLabel('Modelo do reparo').fill('Placa de demonstração')
  await page.getByLabel('Sintomas').fill('Não liga')
  await page.getByLabel('Resultado observado').fill('Sem mudança')
  await page.getByRole('button', { name: 'Salvar registro' }).click()
  await page.getByText('Registro salvo com o log original.').waitFor({ timeout: hangBound })
  const stored = (await ws(page, { operation: 'records_list', kind: 'uart' })).find((r) => r.target === 'Placa de demonstração')
  expect(stored, 'the repair record is stored')
  await screenshot(page, 'local-uart')
})

scenario('a repair order is saved and its report exported as the stand-in renders it', async ({ page, open }) => {
  await enter(page, open)
  await page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name: 'Atendimento', exact: true }).click()
  await page.getByRole('heading', { name: 'Novo atendimento' }).waitFor()
  await page.getByRole('textbox', { name: 'Nome do cliente', exact: true }).fill('Cliente Demonstração')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).fill('1001')
  await page.getByRole('textbox', { name: 'Número da OS', exact: true }).press('Enter')
  await page.getByText('Atendimento salvo. OS 1001 · Cliente Demonstração').waitFor()
  const order = (await ws(page, { operation: 'records_list', kind: 'repair' })).find((o) => o.target === '1001')
  expect(order, 'the order is stored')
  const record = {
    kind: 'android', id: null, title: 'Relatório Android', target: 'Aparelho de demonstração',
    data: { sections: [{ title: 'Bateria', data: { analysis: { verdict: 'Leitura de demonstração', checks: [] } } }], phase: 'entrada', notes: '', workshop: '', technician: '', contact: '' },
  }
  await ws(page, { operation: 'attach_report', repair_id: order.id, request_id: 'cd'.repeat(16), record })
  await page.getByRole('region', { name: 'Últimos atendimentos' }).locator('.record-open', { hasText: 'OS 1001 · Cliente Demonstração' }).click()
  const ofOrder = page.getByRole('region', { name: 'Relatórios da OS' })
  await ofOrder.locator('.record-open', { hasText: 'Relatório Android' }).click()
  const report = ofOrder.getByRole('region', { name: 'Relatório aberto' })
  await report.getByText('Leitura de demonstração').waitFor()
  const file = join(exports, 'relatorio-demonstracao.txt')
  await bridge.post('/__vade/test/dialogs', [{ path: file }])
  await report.getByRole('button', { name: 'Exportar TXT' }).click()
  await report.getByText('Exportação concluída.').waitFor({ timeout: hangBound })
  const text = readFileSync(file, 'utf8')
  expect(text.startsWith('Relatório Android') && text.includes(notice) && text.includes('Leitura de demonstração'), `the exported report: ${text.slice(0, 300)}`)
  expect((await calls('renderReport')).length === 1, 'rendered once by the stand-in')
})

await runThenStop(bridge, 'Local stand-in scenarios', [exports])
