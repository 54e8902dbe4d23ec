// How long our pages take to show their first page, against a bare Vue 3
// hello-world built with the same Vite: both are built into a temporary
// folder, served from 127.0.0.1 under the same script policy, and loaded in
// turn (interleaved, a fresh browser context each time, so every load is
// cold) in Debian's Chromium with the page tests' flags. "First page mounted"
// is the `first-page-mounted` performance mark each page sets when its first
// page's root component is mounted (ours: the sign-in page). Reports the
// median of each, their ratio, and the script bytes the page had asked for by
// then, raw and Brotli-compressed as the asset packer stores them.
//
// usage: node bench/first-page.mjs [--runs N] [--dist DIR]...
//   --dist DIR  measure an existing build of web/ instead of building one;
//               given more than once, the builds are measured in the same
//               interleaved run (say, before and after a change)
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { extname, join, relative, sep } from 'node:path'
import { pathToFileURL } from 'node:url'
import { brotliCompressSync, constants } from 'node:zlib'

const bench = import.meta.dirname
const web = join(bench, '../web')
const fromWeb = createRequire(join(web, 'package.json'))
const load = (name) => import(pathToFileURL(fromWeb.resolve(name)).href)
const vite = await load('vite')
const { default: vue } = await load('@vitejs/plugin-vue')
const playwright = await load('playwright-core')
const chromium = playwright.chromium ?? playwright.default.chromium
// The page tests' Chromium and flags.
const { chromiumPath, chromiumFlags: flags } = await import(pathToFileURL(join(web, 'tests/e2e/chromium.mjs')).href)

function option(name, fallback) {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : fallback
}
const runs = Number(option('--runs', '11'))
const givenDists = process.argv.flatMap((a, i) => (a === '--dist' ? [process.argv[i + 1]] : []))


// The shell's script rule ('self' plus hashes) comes down to 'self' for
// files: every script here is a file of the build.
const policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'"

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' }

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]))
}

function serve(dist) {
  const files = new Map(walk(dist).map((full) => ['/' + relative(dist, full).split(sep).join('/'), readFileSync(full)]))
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    const key = path === '/' ? '/index.html' : path
    const body = files.get(key)
    if (!body) {
      res.writeHead(404)
      return res.end()
    }
    const type = types[extname(key)] ?? 'application/octet-stream'
    res.writeHead(200, type === 'text/html' ? { 'content-type': type, 'content-security-policy': policy } : { 'content-type': type })
    res.end(body)
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}`, files, close: () => new Promise((r) => server.close(r)) }),
    ),
  )
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length

const tmp = mkdtempSync(join(tmpdir(), 'vade-first-page-'))
try {
  const oursDists = givenDists.length > 0 ? givenDists : [join(tmp, 'ours')]
  if (givenDists.length === 0) {
    await vite.build({ root: web, logLevel: 'error', build: { outDir: oursDists[0], emptyOutDir: true } })
  }
  // The hello-world is built where it can reach web/node_modules, with the
  // same script target as ours.
  const helloSrc = join(tmp, 'hello-src')
  cpSync(join(bench, 'hello-vue'), helloSrc, { recursive: true })
  symlinkSync(join(web, 'node_modules'), join(helloSrc, 'node_modules'), 'dir')
  const helloDist = join(tmp, 'hello')
  await vite.build({
    root: helloSrc,
    configFile: false,
    logLevel: 'error',
    plugins: [vue()],
    build: { outDir: helloDist, emptyOutDir: true, target: 'es2019' },
  })

  const targets = []
  for (const dist of oursDists) targets.push({ name: givenDists.length > 0 ? dist : 'web', server: await serve(dist), times: [], scripts: null })
  targets.push({ name: 'hello', server: await serve(helloDist), times: [], scripts: null })
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: flags })
  try {
    const once = async (t) => {
      const context = await browser.newContext({ viewport: { width: 1180, height: 784 } })
      try {
        const page = await context.newPage()
        const problems = []
        page.on('pageerror', (e) => problems.push(e.message))
        page.on('console', (m) => m.type() === 'error' && /Content.Security.Policy|Refused to/i.test(m.text()) && problems.push(m.text()))
        await page.goto(t.server.url + '/')
        await page.waitForFunction(() => performance.getEntriesByName('first-page-mounted').length > 0, null, { timeout: 10_000 })
        const seen = await page.evaluate(() => {
          const at = performance.getEntriesByName('first-page-mounted')[0].startTime
          const scripts = performance
            .getEntriesByType('resource')
            .filter((e) => e.startTime <= at && new URL(e.name).pathname.endsWith('.js'))
            .map((e) => new URL(e.name).pathname)
          return { at, scripts }
        })
        if (problems.length > 0) throw new Error(`${t.name}: ${problems.join('\n')}`)
        return seen
      } finally {
        await context.close()
      }
    }
    for (const t of targets) await once(t) // warm the browser and the servers; not counted
    for (let i = 0; i < runs; i++) {
      for (const t of targets) {
        const seen = await once(t)
        t.times.push(seen.at)
        t.scripts ??= seen.scripts
      }
    }
  } finally {
    await browser.close()
    for (const t of targets) await t.server.close()
  }

  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b)
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
  }
  for (const t of targets) {
    const bodies = [...new Set(t.scripts)].map((p) => t.server.files.get(p))
    t.median = median(t.times)
    t.raw = bodies.reduce((n, b) => n + b.length, 0)
    t.br = bodies.reduce((n, b) => n + brotli(b), 0)
    console.log(
      `${t.name}: first page mounted: median ${t.median.toFixed(1)} ms of ${runs}` +
        ` (${t.times.map((x) => x.toFixed(0)).join(' ')}); scripts by then: ${t.scripts.length} files,` +
        ` ${t.raw} B raw, ${t.br} B brotli`,
    )
  }
  const hello = targets.at(-1)
  for (const ours of targets.slice(0, -1)) {
    console.log(
      `${ours.name} / hello: time ${(ours.median / hello.median).toFixed(2)}x,` +
        ` JS raw ${(ours.raw / hello.raw).toFixed(2)}x, JS brotli ${(ours.br / hello.br).toFixed(2)}x`,
    )
  }
} finally {
  rmSync(tmp, { recursive: true, force: true })
}
