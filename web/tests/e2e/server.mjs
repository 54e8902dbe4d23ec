// Serves the pages' build output on 127.0.0.1 as the desktop shell does: every
// HTML page with the policy the build wrote for the shell
// (dist/content-security-policy.json), at the IPC origin below. For the tests
// it also adds the fake page bridge to each page, as a same-origin script
// placed before the page's own.
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { extname, join } from 'node:path'
import { buildFiles, readPolicy } from '../../scripts/content-security-policy.mjs'

const web = new URL('../../', import.meta.url).pathname
export const ipcOrigin = 'http://ipc.localhost'

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.md': 'text/markdown',
  '.png': 'image/png',
}

export function startServer(distDir = join(web, 'dist')) {
  const built = buildFiles(distDir)
  const files = new Map(built.map((f) => [f.path, f.bytes]))
  const doc = readPolicy(distDir, built)
  const policy = doc.page_policy.replace(doc.ipc_origin, ipcOrigin)
  const fakeBridge = readFileSync(join(web, 'tests/fake-bridge.js'))
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    if (path === '/__test__/fake-bridge.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' })
      return res.end(fakeBridge)
    }
    const key = path === '/' ? '/index.html' : path
    const body = files.get(key)
    if (!body) {
      res.writeHead(404)
      return res.end()
    }
    const type = types[extname(key)] ?? 'application/octet-stream'
    if (type !== 'text/html') {
      res.writeHead(200, { 'content-type': type })
      return res.end(body)
    }
    const html = body.toString('utf8').replace('<script', '<script src="/__test__/fake-bridge.js"></script>\n    <script')
    res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': policy })
    res.end(html)
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      resolve({ url: `http://127.0.0.1:${port}`, policy, close: () => new Promise((r) => server.close(r)) })
    })
  })
}
