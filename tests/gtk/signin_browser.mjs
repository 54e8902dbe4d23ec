// Plays the system browser for the local sign-in test: opens the URL it is
// given (the stand-in's authorize page) in a headless Chromium, presses the
// page's button and waits until the redirect has reached the workbench's
// loopback callback. Each step is one line on standard output.
//
//   node tests/gtk/signin_browser.mjs URL WEB_DIR   (WEB_DIR: web/, which holds playwright-core)
import { createRequire } from 'node:module'
import { join } from 'node:path'

const [url, webDir] = process.argv.slice(2)
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const executablePath = process.env.VADE_CHROMIUM || '/usr/bin/chromium'
console.log(`open ${new URL(url).origin}${new URL(url).pathname}`)
const browser = await chromium.launch({ executablePath, headless: true, args: ['--no-sandbox'] })
let code = 1
try {
  // The stand-ins' CA is not this browser's to trust; the workbench checks it.
  const context = await browser.newContext({ ignoreHTTPSErrors: true })
  const page = await context.newPage()
  await page.goto(url)
  console.log(`page ${await page.title()}`)
  await Promise.all([
    page.waitForURL((u) => u.protocol === 'http:' && u.hostname === '127.0.0.1', { timeout: 180_000 }),
    page.locator('#entrar').click(),
  ])
  await page.waitForLoadState('load')
  console.log('callback reached')
  code = 0
} catch (error) {
  console.log(`failed ${error.message.split('\n')[0]}`)
} finally {
  await browser.close()
}
process.exit(code)
