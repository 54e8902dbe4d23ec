// Runs the page tests: Vitest for the logic, then the browser scenarios
// against a fresh build, and ends with the one line "web: N passed, N failed"
// (both counted together), which the project's test script adds to its own.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { delimiter, dirname, join } from 'node:path'
import { esimTestProfile } from '../tests/e2e/esim-test-profile.mjs'

// Every tool started below (npx, vue-tsc, vite, the scenarios) runs on the
// Node that runs this, whatever else PATH holds first.
process.env.PATH = [dirname(process.execPath), process.env.PATH].join(delimiter)

const dir = mkdtempSync(join(tmpdir(), 'vade-web-'))
let passed = 0
let failed = 0

function read(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'))
  } catch {
    return null
  }
}

// Logic.
const vitestReport = join(dir, 'vitest.json')
const vitest = spawnSync('npx', ['vitest', 'run', '--reporter=default', '--reporter=json', `--outputFile.json=${vitestReport}`], {
  stdio: 'inherit',
})
const unit = read(vitestReport)
if (unit) {
  passed += unit.numPassedTests
  failed += unit.numFailedTests + (unit.success || unit.numFailedTests > 0 ? 0 : 1)
} else {
  failed += 1
}

// Screens, in Chromium, against the pages as they are built for the shell
// (the steps of `npm run build`), but with a test eSIM profile, so the
// scenarios see the section a build with one shows, and into a folder of
// their own: web/dist stays the shell's build, which the asset store's test
// holds against what the executable embeds.
const dist = join(dir, 'dist')
const env = { ...process.env, ...esimTestProfile }
const built = [
  ['npx', ['vue-tsc', '--noEmit']],
  ['npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir']],
  ['node', ['scripts/content-security-policy.mjs', dist]],
].every(([command, args]) => spawnSync(command, args, { stdio: 'inherit', env }).status === 0)
if (!built) {
  console.log('page build failed')
  failed += 1
} else {
  const e2eReport = join(dir, 'e2e.json')
  spawnSync('node', ['tests/e2e/run.mjs', '--dist', dist, '--report', e2eReport], { stdio: 'inherit' })
  const e2e = read(e2eReport)
  if (e2e) {
    passed += e2e.passed
    failed += e2e.failed
  } else {
    failed += 1
  }
}

rmSync(dir, { recursive: true, force: true })
console.log(`web: ${passed} passed, ${failed} failed`)
process.exit(vitest.status === 0 && failed === 0 ? 0 : 1)
