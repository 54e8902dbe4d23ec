// Runs the browser scenarios against web/dist; with --report FILE it also
// writes the counts there as {passed, failed}.
import { writeFileSync } from 'node:fs'
import { runScenarios } from './harness.mjs'
import { startServer } from './server.mjs'
import './scenarios.mjs'
import './screen-scenarios.mjs'
import './brand-scenarios.mjs'
import './uart-scenarios.mjs'

const server = await startServer()
let result = { passed: 0, failed: 1 }
try {
  result = await runScenarios(server.url)
} finally {
  await server.close()
}
console.log(`browser scenarios: ${result.passed} of ${result.passed + result.failed} passed`)
const at = process.argv.indexOf('--report')
if (at > 0) writeFileSync(process.argv[at + 1], JSON.stringify(result))
process.exit(result.failed === 0 ? 0 : 1)
