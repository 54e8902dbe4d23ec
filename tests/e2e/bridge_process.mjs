// Starts the test bridge (the real command surface and workbench road behind
// loopback HTTP) on a fresh data folder, for the browser scenarios.
import { spawn } from 'node:child_process'
import { get, request } from 'node:http'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { hangBound, runScenarios } from '../../web/tests/e2e/harness.mjs'

// Starts the bridge on a fresh data folder and waits for its ready line.
// `env` adds to the bridge's environment (a fake tool's log, for one).
export async function startBridge(bridgePath, extra = [], { env } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'vade-bridge-'))
  const child = spawn(bridgePath, ['--data', data, ...extra], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: env ? { ...process.env, ...env } : process.env,
  })
  const lines = createInterface({ input: child.stdout })
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the bridge gave no ready line')), hangBound)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`the bridge ended early (${code})`))
    })
    lines.once('line', (line) => {
      clearTimeout(timer)
      resolve(JSON.parse(line))
    })
  })
  lines.on('line', (line) => console.log(`  bridge: ${line}`))
  const origin = ready.windows.main ?? ready.windows.updater
  const bridge = {
    origin,
    windows: ready.windows,
    token: ready.token,
    data,
    // A call from outside the page, as the harness's own hand: token and origin.
    // A test endpoint's JSON answer.
    get(path) {
      return new Promise((resolve, reject) => {
        get(origin + path, { headers: { 'x-vade-token': ready.token } }, (res) => {
          let text = ''
          res.on('data', (c) => (text += c))
          res.on('end', () => resolve(text ? JSON.parse(text) : null))
        }).on('error', reject)
      })
    },
    post(path, body, raw = false) {
      return new Promise((resolve, reject) => {
        const req = request(
          origin + path,
          {
            method: 'POST',
            headers: { origin, 'x-vade-token': ready.token, 'content-type': 'application/json' },
          },
          (res) => {
            let text = ''
            res.on('data', (c) => (text += c))
            res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null }))
          },
        )
        req.on('error', reject)
        req.end(raw ? body : JSON.stringify(body ?? {}))
      })
    },
    // Closing its standard input is how the bridge learns to go.
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)))
      child.stdin.end()
      let timer
      const code = await Promise.race([exited, new Promise((r) => (timer = setTimeout(() => r('timeout'), hangBound)))])
      clearTimeout(timer)
      if (code === 'timeout') child.kill('SIGKILL')
      rmSync(data, { recursive: true, force: true })
      return code
    },
  }
  // Queues answers for the native dialogs that come next, in order.
  bridge.dialogs = (answers) => bridge.post('/__vade/test/dialogs', answers)
  // One operation of the workbench road, as the page sends it.
  bridge.operation = (operation, extra = {}) =>
    bridge.post('/__vade/ipc/workspace_request', { request: { operation, ...extra } })
  return bridge
}


// Runs the registered scenarios against the bridge, then stops it and removes
// `leftovers`; a bridge that ends badly is one failure more. Ends the process.
export async function runThenStop(bridge, title, leftovers = []) {
  let result = { passed: 0, failed: 1 }
  try {
    result = await runScenarios(bridge.origin)
  } finally {
    const code = await bridge.stop()
    for (const path of leftovers) rmSync(path, { recursive: true, force: true })
    if (code !== 0) {
      console.log(`  the bridge ended with ${code}`)
      result.failed++
    }
  }
  console.log(`${title}: ${result.passed} of ${result.passed + result.failed} passed`)
  process.exit(result.failed === 0 ? 0 : 1)
}
