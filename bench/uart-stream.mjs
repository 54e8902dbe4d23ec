// How the Leitor UART screen bears a fast capture: 100,000 lines arrive in
// events of 200 lines every 5 ms (on the fake page bridge, in Debian's
// Chromium with the page tests' flags), once for another session (events the
// page ignores: the baseline) and once for the running capture. Then the
// capture is closed and all lines are filtered by a search. Each phase reports
// the renderer's longest main-thread task, the tasks over 50 ms and the
// phase's wall time, read from Chromium's own trace; the stream's wall time is
// also given as a ratio to the baseline's.
//
// usage: node bench/uart-stream.mjs [--runs N] [--dist DIR]...
//   --dist DIR  a build of web/ (default web/dist; build it with
//               `npm run build` in web/); given more than once, the builds
//               are measured in the same interleaved run (before and after a
//               change)
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const bench = import.meta.dirname
const web = join(bench, '../web')
const fromWeb = createRequire(join(web, 'package.json'))
const playwright = await import(pathToFileURL(fromWeb.resolve('playwright-core')).href)
const chromium = playwright.chromium ?? playwright.default.chromium
const e2e = (name) => import(pathToFileURL(join(web, 'tests/e2e', name)).href)
const { chromiumPath, chromiumFlags: flags } = await e2e('chromium.mjs')
const { startServer } = await e2e('server.mjs')
const { closeCapture, emitLines, fakeReader } = await e2e('uart-fake.mjs')

function option(name, fallback) {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}
const runs = Number(option('--runs', '3'))
const given = process.argv.flatMap((a, i) => (a === '--dist' ? [process.argv[i + 1]] : []))
const dists = given.length > 0 ? given : [join(web, 'dist')]

const stream = { total: 100_000, batch: 200, paceMs: 5 }
const filterText = 'pmic'

// The main-thread tasks of the page's renderer between two trace marks.
function tasks(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents ?? []
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`))
  const byThread = new Map()
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'ThreadControllerImpl::RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue
    const k = `${e.pid}:${e.tid}`
    if (!byThread.has(k)) byThread.set(k, [])
    byThread.get(k).push(e.dur / 1000)
  }
  // The page's renderer is the one that worked the most.
  let best = []
  for (const list of byThread.values()) if (list.reduce((a, b) => a + b, 0) > best.reduce((a, b) => a + b, 0)) best = list
  return best
}

async function traced(browser, page, work) {
  await browser.startTracing(page, { categories: ['toplevel'] })
  const started = performance.now()
  await work()
  const wall = performance.now() - started
  const list = tasks(await browser.stopTracing())
  return { wall, longest: Math.max(0, ...list), over50: list.filter((d) => d > 50).length, busy: list.reduce((a, b) => a + b, 0) }
}

const settle = (page) => page.waitForTimeout(400)

async function measure(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  try {
    const page = await context.newPage()
    page.setDefaultTimeout(120_000)
    await fakeReader(page, 'dark')
    await page.goto(url + '/#/uart')
    await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
    await page.waitForFunction(() => document.querySelectorAll('#uart-porta option').length > 1)
    await page.getByRole('button', { name: 'Conectar' }).click()
    await page.getByRole('button', { name: 'Desconectar' }).waitFor()
    await settle(page)
    const ignored = await traced(browser, page, async () => {
      await emitLines(page, { ...stream, sessionId: 'outra-sessao' })
      await settle(page)
    })
    const streamed = await traced(browser, page, async () => {
      await emitLines(page, stream)
      await page.getByText(`${stream.total} linhas · rolagem contínua`).waitFor()
      await settle(page)
    })
    const closed = await traced(browser, page, async () => {
      await closeCapture(page)
      await page.getByRole('button', { name: 'Conectar' }).waitFor()
      // The analysis follows 750 ms later, and the bench review with it.
      await page.getByText('Análise concluída').waitFor()
      await settle(page)
    })
    const filtered = await traced(browser, page, async () => {
      await page.getByRole('searchbox', { name: 'Buscar no log' }).fill(filterText)
      await page.getByText(`${stream.total - stream.total / 5000} linhas · rolagem contínua`).waitFor()
      await settle(page)
    })
    return { ignored, streamed, closed, filtered }
  } finally {
    await context.close()
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${Math.round(x)} ms`

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: flags })
const servers = []
try {
  for (const d of dists) servers.push({ dist: d, server: await startServer(d), results: [] })
  for (let r = 0; r < runs; r++) for (const s of servers) s.results.push(await measure(browser, s.server.url))
  console.log(`${stream.total} lines in ${stream.batch}-line events every ${stream.paceMs} ms; median of ${runs} runs`)
  for (const s of servers) {
    const pick = (phase, key) => median(s.results.map((x) => x[phase][key]))
    console.log(`\n${s.dist}`)
    for (const phase of ['ignored', 'streamed', 'closed', 'filtered'])
      console.log(
        `  ${phase.padEnd(9)} wall ${ms(pick(phase, 'wall')).padStart(8)}  main thread busy ${ms(pick(phase, 'busy')).padStart(8)}  longest task ${ms(pick(phase, 'longest')).padStart(7)}  tasks over 50 ms ${pick(phase, 'over50')}`,
      )
    const ratio = median(s.results.map((x) => x.streamed.wall / x.ignored.wall))
    console.log(`  stream wall / ignored wall: ${ratio.toFixed(2)}×`)
  }
  if (servers.length > 1) {
    const [a, b] = servers
    const m = (s, phase, key) => median(s.results.map((x) => x[phase][key]))
    console.log(`\nsecond against first build`)
    for (const phase of ['streamed', 'closed', 'filtered'])
      console.log(`  ${phase.padEnd(9)} longest task ${(m(b, phase, 'longest') / m(a, phase, 'longest')).toFixed(2)}×, main thread busy ${(m(b, phase, 'busy') / m(a, phase, 'busy')).toFixed(2)}×`)
  }
} finally {
  await browser.close()
  for (const s of servers) await s.server.close()
}
