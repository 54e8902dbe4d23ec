// The Leitor UART screen against the fake bridge: a long capture, the
// accessibility check and the screenshots in both themes.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import AxeBuilder from '@axe-core/playwright'
import { expect, scenario, until } from './harness.mjs'
import { closeCapture, emitLines, fakeReader } from './uart-fake.mjs'

export const shotsDir = join(new URL('../../', import.meta.url).pathname, 'test-results', 'uart')

async function openReader(page, open, theme) {
  await fakeReader(page, theme)
  await open(null, { path: '/#/uart' })
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
  await until(page, () => document.querySelectorAll('.uart-connection option').length > 1, null, 'ports listed')
}

async function connectAndStream(page, total, batch, paceMs) {
  await page.getByRole('button', { name: 'Conectar' }).click()
  await page.getByRole('button', { name: 'Desconectar' }).waitFor()
  await page.evaluate(() => {
    window.__longest = 0
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
    }).observe({ type: 'longtask', buffered: false })
  })
  const started = Date.now()
  await emitLines(page, { total, batch, paceMs })
  return Date.now() - started
}

scenario('the UART reader stays responsive while 100,000 lines stream in', async ({ page, open }) => {
  await openReader(page, open, 'dark')
  const elapsed = await connectAndStream(page, 100_000, 200, 5)
  await until(page, () => document.body.innerText.includes('100000 linhas · rolagem contínua'), null, 'every line counted')
  // Let the last renders land, then read the longest task seen.
  await page.waitForTimeout(300)
  const longest = await page.evaluate(() => window.__longest)
  const rows = await page.locator('.uart-row').count()
  console.log(`    measure: 100,000 lines in 500 events over ${elapsed} ms; longest task ${Math.round(longest)} ms; ${rows} console rows in the page`)
  expect(rows < 120, `only the rows near the view are drawn (${rows})`)
  // Following the end: the last line is on screen.
  await until(page, () => [...document.querySelectorAll('.uart-row .uart-no')].some((n) => n.textContent === '100000'), null, 'follows the end')
  // The closing event turns the capture into a reading opened on "Log completo".
  await closeCapture(page)
  await page.getByRole('button', { name: 'Conectar' }).waitFor()
  expect((await page.locator('select:has(option:text("Log completo"))').inputValue()) === '-1', 'several preloader starts open on the whole log')
})

for (const theme of ['dark', 'light']) {
  scenario(`the UART reader with an analysis has no serious accessibility fault (${theme})`, async ({ page, open }) => {
    await openReader(page, open, theme)
    await connectAndStream(page, 60, 20, 10)
    await closeCapture(page)
    await page.getByText('Análise concluída').waitFor()
    await page.getByText('Detalhes do diagnóstico').click()
    await page.getByRole('region', { name: 'Diagnóstico de bancada UART' }).waitFor()
    const result = await new AxeBuilder({ page }).analyze()
    const bad = result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    expect(bad.length === 0, bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`).join('\n'))
    mkdirSync(shotsDir, { recursive: true })
    await page.evaluate(() => document.getElementById('bancada-principal')?.scrollTo(0, 0))
    await page.screenshot({ path: join(shotsDir, `uart-${theme}.png`) })
  })
}

scenario('a dropped file is checked before it is read, and a pasted log is imported between its markers', async ({ page, open }) => {
  await openReader(page, open, 'dark')
  const drop = async (name, size) => {
    await page.evaluate(
      ({ name, size }) => {
        const dt = new DataTransfer()
        dt.items.add(new File([new Uint8Array(size).fill(65)], name))
        document.querySelector('.drop-zone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
      },
      { name, size },
    )
  }
  await drop('board.bin', 10)
  await page.getByText('Escolha um arquivo .txt ou .log.').waitFor()
  await drop('board.LOG', 20_000_000)
  await page.getByText('O limite é 16 MB por log.').waitFor()
  await page.getByRole('button', { name: 'Colar log' }).click()
  await page.getByLabel('Texto do log').fill('Explique:\n--- INÍCIO DO LOG ORIGINAL ---\nFormat: Log Type - Time\nB - 1 - SBL1, Start\n--- FIM DO LOG ORIGINAL ---\nobrigado')
  await page.getByRole('button', { name: 'Preparar importação' }).click()
  await page.getByText('Texto colado · 2 linhas prontas para importar.').waitFor()
  await page.getByRole('button', { name: 'Usar este texto' }).click()
  await page.getByText('2 linhas · rolagem contínua').waitFor()
  const sent = await until(page, () => window.__fake.callsOf('workspace_request').find((c) => c.args.request.method === 'analyzeUart'), null, 'analysed after 750 ms')
  const input = (await sent.jsonValue()).args.request.input
  expect(input.log === 'Format: Log Type - Time\nB - 1 - SBL1, Start' && !('context' in input), `analysed ${JSON.stringify(input)}`)
})
