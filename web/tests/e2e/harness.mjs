// A small runner for the browser scenarios: each scenario gets Debian's
// Chromium with a fresh profile, the page served under the shell's policy, and
// fails on any policy violation or page error besides its own checks.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import AxeBuilder from '@axe-core/playwright'
import { chromium } from 'playwright-core'
import { chromiumFlags as flags, chromiumPath } from './chromium.mjs'


const scenarios = []
export function scenario(name, fn) {
  scenarios.push({ name, fn })
}

export class Check extends Error {}
export function expect(ok, message) {
  if (!ok) throw new Check(message)
}

// The one bound on a wait. Every wait ends on a page event or on a state
// that stays once reached, so only a real hang meets it, never a machine
// that is merely loaded.
export const hangBound = 180_000

// Waits until fn() (run in the page) answers something truthy. It looks
// every 100 ms, not at every frame: what it waits for stays once reached, and
// asking for a frame sixty times a second kept the browser drawing for as
// long as the workbench behind took to answer.
export async function until(page, fn, arg, message) {
  try {
    return await page.waitForFunction(fn, arg, { timeout: hangBound, polling: 100 })
  } catch {
    throw new Check(message ?? `timed out waiting for ${fn}`)
  }
}

// Looks at check() (run here: a log, a file, what the bridge holds) until it
// answers something truthy, and answers its last answer; the caller checks
// it. What it waits for stays once reached, so only a hang meets the bound.
export async function settled(check) {
  const end = Date.now() + hangBound
  for (;;) {
    const value = await check()
    if (value || Date.now() > end) return value
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

// Screenshots go beside the test output (VADE_TEST_OUTPUT, else
// web/test-output), one file per name.
export const outputDir = process.env.VADE_TEST_OUTPUT ?? new URL('../../test-output/', import.meta.url).pathname
export async function screenshot(page, name) {
  const dir = join(outputDir, 'screenshots')
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: join(dir, `${name}.png`) })
}

// The accessibility rules that a screen must never break: every critical or
// serious finding of axe-core on the screen a scenario ends on.
export async function accessibilityProblems(page) {
  const { violations } = await new AxeBuilder({ page }).analyze()
  return violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `accessibility (${v.impact}) ${v.id}: ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`)
}

function makeOpen(page, baseUrl) {
  // setup: null for a plain browser, or the fake bridge's {label, replies}.
  return async (setup, { path = '/', clock = false } = {}) => {
    await page.addInitScript((s) => {
      window.__violations = []
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
      )
      if (s) window.__fakeSetup = s
    }, setup)
    if (clock) await page.clock.install()
    await page.goto(baseUrl + path)
  }
}

export async function runScenarios(baseUrl) {
  let passed = 0
  let failed = 0
  // One browser for the run, and a fresh context (its own storage, cookies
  // and cache) for each scenario: a browser start costs more than most
  // scenarios do.
  // Chromium keeps folders of its own in TMPDIR (its singleton's socket)
  // and removes them only when it closes cleanly: one killed on the way left
  // them in the caller's TMPDIR. Its TMPDIR is this run's own, removed at the end.
  const browserTemp = mkdtempSync(join(tmpdir(), 'vade-browser-'))
  let browser
  try {
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: flags,
      env: { ...process.env, TMPDIR: browserTemp },
    })
    // VADE_SCENARIOS (a regular expression) runs only the scenarios it names.
    const only = process.env.VADE_SCENARIOS ? new RegExp(process.env.VADE_SCENARIOS) : null
    for (const { name, fn } of scenarios) {
      if (only && !only.test(name)) continue
      const context = await browser.newContext({ viewport: { width: 1180, height: 784 } })
      const problems = []
      try {
        const page = await context.newPage()
        // Bounds for a hang only: the whole test run shares its cores.
        page.setDefaultTimeout(hangBound)
        page.setDefaultNavigationTimeout(hangBound)
        page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
        page.on('console', (m) => {
          if (m.type() === 'error' && /Content.Security.Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`)
        })
        await fn({ page, open: makeOpen(page, baseUrl) })
        problems.push(...(await accessibilityProblems(page)))
        const violations = await page.evaluate(() => window.__violations ?? []).catch(() => [])
        problems.push(...violations.map((v) => `policy violation: ${v}`))
        if (problems.length > 0) throw new Check(problems.join('\n'))
        passed++
        console.log(`  ✓ ${name}`)
      } catch (e) {
        failed++
        console.log(`  ✗ ${name}\n    ${String(e instanceof Check ? e.message : (e?.stack ?? e)).replace(/\n/g, '\n    ')}`)
      } finally {
        await context.close().catch(() => {})
      }
    }
  } finally {
    await browser?.close().catch(() => {})
    rmSync(browserTemp, { recursive: true, force: true })
  }
  return { passed, failed }
}
