// The update splash in window "updater" against a real update lab: the
// bridge's lab checks a fake update service on 127.0.0.1, downloads a signed
// release sent slowly, verifies it and starts it; the splash must follow
// the run's real phases and show the download's progress.
//
//   node tests/e2e/update_splash.mjs path/to/vade_test_bridge
import { runThenStop, startBridge } from './bridge_process.mjs'
import { expect, hangBound, scenario, screenshot, until } from '../../web/tests/e2e/harness.mjs'

const bridgePath = process.argv[2]
if (!bridgePath) {
  console.error('usage: update_splash.mjs path/to/vade_test_bridge')
  process.exit(2)
}

const bridge = await startBridge(bridgePath, ['--updater', 'lab'])
expect(Object.keys(bridge.windows).join() === 'updater', `only window "updater": ${JSON.stringify(bridge.windows)}`)

const titles = {
  checking: 'Preparando sua bancada.',
  downloading: 'Uma nova versão está chegando.',
  verifying: 'Tudo conferido antes de abrir.',
  launching: 'Quase pronto.',
  ready: 'Sua bancada está pronta.',
}

scenario('the splash follows the lab from the check through the download to the started release', async ({ page, open }) => {
  // Every state the splash shows, as it shows it.
  await page.addInitScript(() => {
    window.__seen = []
    const record = () => {
      const status = document.querySelector('.splash-status')
      if (!status) return
      const entry = {
        phase: status.dataset.phase,
        title: status.querySelector('h2, h1, strong')?.textContent?.trim() ?? '',
        text: status.textContent.replace(/\s+/g, ' ').trim(),
        meter: status.querySelector('progress')?.getAttribute('aria-label') ?? null,
      }
      const last = window.__seen.at(-1)
      if (!last || last.text !== entry.text || last.phase !== entry.phase) window.__seen.push(entry)
    }
    new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true, attributes: true })
  })
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByText(titles.downloading).waitFor({ timeout: hangBound })
  await screenshot(page, 'update-splash-downloading')
  await page.getByText(titles.ready).waitFor({ timeout: hangBound })
  await page.getByText('O Zuriz Vade já está abrindo.').waitFor()
  await screenshot(page, 'update-splash-ready')

  const seen = await page.evaluate(() => window.__seen)
  const phases = seen.map((s) => s.phase).filter((p, i, all) => p !== all[i - 1])
  const order = ['checking', 'downloading', 'verifying', 'launching', 'ready']
  expect(phases[0] === 'checking' && phases.at(-1) === 'ready', `from checking to ready: ${phases}`)
  expect(phases.every((p, i) => i === 0 || order.indexOf(p) > order.indexOf(phases[i - 1])), `in the run's order: ${phases}`)
  for (const s of seen) expect(s.text.includes(titles[s.phase]), `the ${s.phase} title shown: ${s.text}`)

  // The download shows its real progress: a percentage and the amounts in MB, rising, under its meter.
  const downloads = seen.filter((s) => s.phase === 'downloading')
  const percents = downloads.map((s) => Number(/(\d+)%/.exec(s.text)?.[1]))
  expect(downloads.length >= 3, `several progress steps: ${JSON.stringify(downloads)}`)
  expect(percents.some((p) => p > 0 && p < 100), `a percentage under way: ${percents}`)
  expect(percents.every((p, i) => i === 0 || p >= percents[i - 1]), `never going back: ${percents}`)
  expect(downloads.every((s) => /\d+(,\d)? de 1(,\d)? MB/.test(s.text)), `amounts of about 1 MB: ${downloads.map((s) => s.text)}`)
  expect(downloads.every((s) => s.meter === 'Progresso da atualização'), 'the determinate meter while downloading')
  expect(!(await page.locator('progress, [role=progressbar]').count()), 'no meter once ready')
})

await runThenStop(bridge, 'Update splash scenarios')
