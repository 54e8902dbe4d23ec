// Runs the browser scenarios against web/dist (or the build in --dist DIR);
// with --report FILE it also writes the counts there as {passed, failed}.
import { writeFileSync } from 'node:fs'
import { runScenarios } from './harness.mjs'
import { startServer } from './server.mjs'
import './scenarios.mjs'
import './screen-scenarios.mjs'
import './brand-scenarios.mjs'
import './uart-scenarios.mjs'
import './uart-repairs-scenarios.mjs'
import './esim-scenarios.mjs'
import './layout-scenarios.mjs'
import './path-scenarios.mjs'

const option = (name) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : undefined
}
const server = await startServer(option('--dist'))
let result = { passed: 0, failed: 1 }
try {
  result = await runScenarios(server.url)
} finally {
  await server.close()
}
console.log(`browser scenarios: ${result.passed} of ${result.passed + result.failed} passed`)
const report = option('--report')
if (report) writeFileSync(report, JSON.stringify(result))
process.exit(result.failed === 0 ? 0 : 1)
