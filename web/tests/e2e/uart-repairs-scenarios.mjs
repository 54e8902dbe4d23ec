// The UART bench review and the "Reparos UART" tab against the fake bridge:
// a confirmed repair saved under an analysed log, found again on the tab,
// reviewed, updated and deleted; and the review of a log that identifies
// nothing, kept as pictures at two screen sizes in both themes.
import { copyFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { accessibilityProblems, expect, outputDir, scenario, screenshot, until } from './harness.mjs'
import { fakeReader } from './uart-fake.mjs'

// Where the pictures of the bench review are also collected, beside the
// harness's own screenshot folder, when VADE_UART_SHOTS names one.
const extraShots = process.env.VADE_UART_SHOTS

// A Qualcomm log that names no model, bootloader, PMIC, storage or RAM size.
const unidentified = ['Format: Log Type - Time(microsec) - Message', 'B -  81631 - SBL1, Start', 'B -  99999 - UFS init fail']
// The same start, with a model and the PMIC line the identification reads.
const identified = [...unidentified, 'Model: XT2221-1', '[PMIC] MT6357 CW 1.0']

async function openReader(page, open, theme, records) {
  await fakeReader(page, theme, records)
  await open(null, { path: '/#/uart' })
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
}

// Pastes `lines` with `model` and waits for the bench review under the analysis.
async function analysePasted(page, lines, model = '') {
  await page.getByRole('button', { name: 'Colar log' }).click()
  await page.getByLabel('Texto do log').fill(lines.join('\n'))
  await page.getByRole('button', { name: 'Preparar importação' }).click()
  await page.getByLabel('Modelo da placa ou aparelho').fill(model)
  await page.getByRole('button', { name: 'Usar este texto' }).click()
  await page.getByText('Análise concluída').waitFor()
  await page.getByText('Detalhes do diagnóstico').click()
  const bench = page.getByRole('region', { name: 'Diagnóstico de bancada UART' })
  await bench.waitFor()
  return bench
}

const saves = (page) => page.evaluate(() => window.__fake.callsOf('workspace_request').map((c) => c.args.request).filter((r) => r.operation === 'record_save'))
const lists = (page) => page.evaluate(() => window.__fake.callsOf('workspace_request').filter((c) => c.args.request.operation === 'records_list').length)

for (const theme of ['dark', 'light']) {
  scenario(`a confirmed repair is saved from the bench review, found on "Reparos UART", updated and deleted (${theme})`, async ({ page, open }) => {
    // An earlier repair of another model and a reading saved under another
    // title: the tab lists the first and never the second.
    const earlier = {
      id: 'a'.repeat(32), kind: 'uart', title: 'Reparo UART · Moto G52', target: 'Moto G52', created_at: 1765700000, updated_at: 1765700000,
      data: { schema: 1, model: 'Moto G52', outcome: 'validated', status: 'Reparo validado', symptoms: 'Sem boot', result: 'Liga', signals: [], log: 'x' },
    }
    const other = { ...earlier, id: 'b'.repeat(32), title: 'Leitura UART avulsa', target: 'Moto E22' }
    await openReader(page, open, theme, [earlier, other])
    // The repair keeps the text as pasted, with the words around the log.
    const pasted = ['Log da placa:', '--- INÍCIO DO LOG ORIGINAL ---', ...unidentified, '--- FIM DO LOG ORIGINAL ---', 'Obrigado']
    const original = pasted.join('\n')
    const bench = await analysePasted(page, pasted, 'Moto E22')

    // Saving from the reader: a confirmed repair needs fault, procedure and evidence.
    await bench.getByText('Registrar Reparo Confirmado').click()
    await bench.getByLabel('Pico de consumo (mA)').fill('100')
    await bench.getByLabel('Sintomas').fill('Reinicia no logo')
    await bench.getByLabel('Classificação').selectOption('confirmed')
    await bench.getByLabel('Resultado observado').fill('Boot completo')
    await bench.getByRole('button', { name: 'Salvar registro' }).click()
    await bench.getByRole('alert').getByText('Informe o procedimento que restabeleceu o funcionamento.').waitFor()
    expect((await saves(page)).length === 0, 'nothing stored while a check fails')
    await bench.getByLabel('Defeito encontrado ou hipótese').fill('Solda fria na CPU')
    await bench.getByLabel('Procedimento realizado').fill('Reballing da CPU')
    await bench.getByLabel('Evidência física ou elétrica').fill('Consumo normalizado')
    await bench.getByRole('button', { name: 'Salvar registro' }).click()
    await bench.getByText('Registro salvo com o log original.').waitFor()
    await bench.getByRole('button', { name: 'Atualizar registro' }).waitFor()
    const [first] = await saves(page)
    expect(
      first.record.id === null && first.record.kind === 'uart' && first.record.title === 'Reparo UART · Moto E22' && first.record.target === 'Moto E22',
      `first save ${JSON.stringify(first.record)}`,
    )
    const savedId = await page.evaluate(() => window.__records.find((r) => r.title === 'Reparo UART · Moto E22')?.id)
    expect(first.record.data.log === original && first.record.data.outcome === 'confirmed' && first.record.data.measurements.peak === 100, `stored data ${JSON.stringify(first.record.data)}`)

    // The tab lists the repairs by their prefix, newest store first, and finds one by search.
    await page.getByRole('tab', { name: 'Reparos UART' }).click()
    const tab = page.locator('#uart-panel-repairs')
    const browser = tab.getByRole('region', { name: 'Registros salvos' })
    await browser.getByRole('button', { name: /^Excluir / }).first().waitFor()
    const names = await browser.getByRole('button', { name: /^Excluir / }).evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')))
    expect(names.length === 2 && names.includes('Excluir Reparo UART · Moto E22') && names.includes('Excluir Reparo UART · Moto G52'), `rows ${names}`)
    await browser.getByLabel('Buscar por título ou aparelho').fill('  E22 ')
    await until(page, () => document.querySelectorAll('#uart-panel-repairs .record-open').length === 1, null, 'the search keeps one row')
    // Title, target and time stay apart in the name the row is read by.
    const row = browser.getByRole('button', { name: /^Reparo UART · Moto E22 · Moto E22 · \d{2}\/\d{2}\/\d{4},? \d{2}:\d{2}$/ })
    await row.waitFor()
    expect(!(await tab.getByRole('region', { name: 'Diagnóstico de bancada UART' }).count()), 'no review before a record is opened')

    // Opening it reviews the stored repair, and an update keeps the same record and its log.
    await row.click()
    const review = tab.getByRole('region', { name: 'Diagnóstico de bancada UART' })
    await review.waitFor()
    expect((await review.getByLabel('Sintomas').inputValue()) === 'Reinicia no logo', 'the stored fields are shown')
    expect((await review.getByLabel('Pico de consumo (mA)').inputValue()) === '100', 'the stored measurements are shown')
    await review.getByLabel('Pico de consumo (mA)').fill('120')
    await review.getByLabel('Comportamento').selectOption('oscilante')
    await review.getByRole('button', { name: 'Atualizar registro' }).click()
    await review.getByText('Registro salvo com o log original.').waitFor()
    const update = (await saves(page))[1]
    expect(savedId && update.record.id === savedId, `the update names the saved record: ${update.record.id}`)
    const m = update.record.data.measurements
    expect(m.peak === 120 && m.behavior === 'oscilante' && update.record.data.log === original, `updated data ${JSON.stringify(update.record.data)}`)
    const problems = await accessibilityProblems(page)
    expect(problems.length === 0, problems.join('\n'))
    await screenshot(page, `uart-reparos-revisao-${theme}`)

    // Deleting it leaves the list, closes the review and reloads the lists.
    const before = await lists(page)
    await browser.getByRole('button', { name: 'Excluir Reparo UART · Moto E22' }).click()
    await browser.getByText('Nenhum registro encontrado.').waitFor()
    expect((await review.count()) === 0, 'the review of a deleted record closes')
    await until(page, (n) => window.__fake.callsOf('workspace_request').filter((c) => c.args.request.operation === 'records_list').length > n, before, 'the lists reload after a deletion')
    const left = await page.evaluate(() => window.__records.map((r) => r.id))
    expect(left.length === 2 && !left.includes(savedId), `store after deletion ${left}`)
    await browser.getByLabel('Buscar por título ou aparelho').fill('')
    await browser.getByRole('button', { name: 'Excluir Reparo UART · Moto G52' }).waitFor()
  })

  scenario(`the bench review of a log that identifies nothing shows no empty "Identificação" box (${theme})`, async ({ page, open }) => {
    await openReader(page, open, theme)
    const bench = await analysePasted(page, unidentified)
    expect((await bench.getByRole('heading', { name: 'Identificação' }).count()) === 0, 'no identification block')
    await bench.getByText('Ciclos de inicialização (1)').waitFor()
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      await page.setViewportSize({ width, height })
      await bench.evaluate((el) => el.scrollIntoView({ block: 'start' }))
      const name = `uart-identificacao-vazia-depois-${theme}-${width}x${height}`
      await screenshot(page, name)
      if (extraShots) {
        mkdirSync(extraShots, { recursive: true })
        copyFileSync(join(outputDir, 'screenshots', `${name}.png`), join(extraShots, `${name}.png`))
      }
    }
    // The reader's model alone, then the lines that identify the board, bring it back.
    await page.getByLabel('Modelo da placa ou aparelho').fill('Moto E22')
    await bench.getByRole('heading', { name: 'Identificação' }).waitFor()
    await bench.getByText('Modelo informado').waitFor()
    await page.getByRole('button', { name: 'Nova leitura' }).click()
    await page.getByRole('button', { name: 'Confirmar nova leitura' }).click()
    const again = await analysePasted(page, identified, '')
    await again.getByRole('button', { name: 'XT2221-1 · linha 4' }).waitFor()
    await again.getByRole('button', { name: 'MT6357 · linha 5' }).waitFor()
  })
}

// A stored repair's log as it was received: Windows line ends, the words
// around the original log, a model line and two boot cycles, the second
// getting further than the first. Its lines count from the log's first.
const twoCycles = [
  'Format: Log Type - Time(microsec) - Message',
  'B -  81631 - SBL1, Start',
  'Model: XT2221-1',
  'B -  99999 - do_ddr_training, Delta',
  'B - 100100 - Error code 9 at boot_error_handler.c',
  'Format: Log Type - Time(microsec) - Message',
  'B -  81631 - SBL1, Start',
  '[    0.000000] Linux version 4.19.157',
]

for (const theme of ['dark', 'light']) {
  scenario(`a stored repair's review identifies the board and splits its stored log into boot cycles (${theme})`, async ({ page, open }) => {
    const stored = {
      id: 'c'.repeat(32), kind: 'uart', title: 'Reparo UART · Moto G52', target: 'Moto G52', created_at: 1765700000, updated_at: 1765700000,
      data: {
        schema: 1, model: 'Moto G52', platform: 'qualcomm', outcome: 'confirmed', status: 'Defeito confirmado e reparo validado',
        symptoms: 'Sem boot', fault: 'Alimentação da RAM', procedure: 'Refeita a conexão', evidence: 'Continuidade restabelecida', result: 'Liga',
        signals: ['Queda de alimentação'],
        log: ['Log da placa:', '--- INÍCIO DO LOG ORIGINAL ---', ...twoCycles, '--- FIM DO LOG ORIGINAL ---'].join('\r\n'),
      },
    }
    // An older record with neither model nor a log to read.
    const bare = { ...stored, id: 'd'.repeat(32), title: 'Reparo UART · ', target: '', updated_at: 1765600000, data: { schema: 1, model: '', log: '' } }
    await openReader(page, open, theme, [stored, bare])
    await page.getByRole('tab', { name: 'Reparos UART' }).click()
    const tab = page.locator('#uart-panel-repairs')
    await tab.getByRole('button', { name: /^Reparo UART · Moto G52 · / }).click()
    const review = tab.getByRole('region', { name: 'Diagnóstico de bancada UART' })
    await review.waitFor()

    await review.getByRole('heading', { name: 'Identificação' }).waitFor()
    await review.getByText('Modelo informado').waitFor()
    await review.getByText('Modelo registrado').waitFor()
    await review.getByText('XT2221-1 · linha 3', { exact: true }).waitFor()
    await review.getByText('Ciclos de inicialização (2)').click()
    const cycles = await review.locator('details:has(> summary:text("Ciclos de inicialização")) li').allInnerTexts()
    expect(cycles.length === 2, `cycles ${JSON.stringify(cycles)}`)
    const flat = cycles.map((c) => c.replace(/\s+/g, ' ').trim())
    expect(
      flat[0].startsWith('Início reconhecido · Linhas 1–5') && flat[0].includes('Último marco · DDR · linha 4') && flat[0].includes('Evento de erro · linha 5'),
      `first cycle: ${flat[0]}`,
    )
    expect(
      flat[1].startsWith('Início reconhecido · Linhas 6–8') && flat[1].includes('Último marco · Kernel · linha 8') && flat[1].endsWith('Avançou além do ciclo anterior'),
      `second cycle: ${flat[1]}`,
    )
    // No log is on screen to go to: the places are read, not pressed; and
    // the reader's searches are not part of a stored repair's review.
    expect((await review.getByRole('button', { name: /linha \d+$/ }).count()) === 0, 'no line buttons without a log on screen')
    expect((await review.getByText('Casos semelhantes').count()) === 0, 'no reference cases')
    expect((await review.getByRole('button', { name: 'Buscar reparos locais do modelo' }).count()) === 0, 'no local repair search')
    const problems = await accessibilityProblems(page)
    expect(problems.length === 0, problems.join('\n'))

    // The chosen outcome reads whole, at both sizes and at twice the text size.
    const outcome = review.getByLabel('Classificação')
    await outcome.scrollIntoViewIfNeeded()
    for (const [width, height] of [[1280, 800], [1920, 1080], [640, 400]]) {
      await page.setViewportSize({ width, height })
      // As wide as the same select left to its own width, which is that of
      // its longest option.
      const fit = await outcome.evaluate((select) => {
        const free = select.cloneNode(true)
        free.style.cssText = 'position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none'
        select.parentElement.append(free)
        const needed = free.getBoundingClientRect().width
        free.remove()
        return { text: select.selectedOptions[0].text, needed, width: select.getBoundingClientRect().width }
      })
      expect(fit.text === 'Defeito confirmado e reparo validado' && fit.width >= fit.needed - 0.5, `the outcome at ${width} px: ${JSON.stringify(fit)}`)
      await outcome.scrollIntoViewIfNeeded()
      await screenshot(page, `uart-reparo-armazenado-${theme}-${width}x${height}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })

    // Nothing to identify: no empty box, and no cycles.
    await tab.getByRole('button', { name: /^Reparo UART · · / }).click()
    await review.getByText('Ciclos de inicialização (0)').waitFor()
    expect((await review.getByRole('heading', { name: 'Identificação' }).count()) === 0, 'no identification block')
  })
}

scenario('"Reparos UART" shows 50 repairs at a time, and a new search starts again from 50', async ({ page, open }) => {
  const repairs = Array.from({ length: 120 }, (_, i) => ({
    id: i.toString(16).padStart(32, '0'), kind: 'uart', title: `Reparo UART · Moto G${i}`, target: `Moto G${i}`,
    created_at: 1765700000 + i, updated_at: 1765700000 + i, data: {},
  }))
  await openReader(page, open, 'dark', repairs)
  await page.getByRole('tab', { name: 'Reparos UART' }).click()
  const browser = page.locator('#uart-panel-repairs').getByRole('region', { name: 'Registros salvos' })
  const more = browser.getByRole('button', { name: 'Mostrar mais registros' })
  const rows = () => browser.locator('.record-open').count()
  await more.waitFor()
  for (const shown of [50, 100]) {
    expect((await rows()) === shown, `${shown} rows shown (${await rows()})`)
    await more.click()
  }
  expect((await rows()) === 120 && (await more.count()) === 0, 'every repair shown and no more to show')
  await browser.getByLabel('Buscar por título ou aparelho').fill('moto g')
  await until(page, () => document.querySelectorAll('#uart-panel-repairs .record-open').length === 50, null, 'a new search shows 50 again')
})
