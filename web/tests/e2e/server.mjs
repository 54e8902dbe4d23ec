// Serves the pages' build output on 127.0.0.1 as the desktop shell does: every
// HTML page with the shell's content security policy plus the build's script
// hashes. For the tests it also adds the fake page bridge to each page, as a
// same-origin script placed before the page's own.
import { readFileSync, readdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { extname, join, relative, sep } from 'node:path'
import { scriptHashes } from '../../scripts/script-hashes.mjs'

const web = new URL('../../', import.meta.url).pathname
export const ipcOrigin = 'http://ipc.localhost'

// The policy's directives as the shell's configuration spells them.
export function shellPolicy() {
  const source = readFileSync(join(web, '../src/shell/app_config.cpp'), 'utf8')
  const fn = source.indexOf('content_security_policy(')
  const start = source.indexOf('directives{', fn)
  const end = source.indexOf('};', start)
  if (fn < 0 || start < 0 || end < 0) throw new Error('policy not found in app_config.cpp')
  const directives = source
    .slice(start + 'directives{'.length, end)
    .split('\n')
    .map((line) => line.replace(/std::string\(ipc_origin\)/, JSON.stringify(ipcOrigin)))
    .map((line) => [...line.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join(''))
    .filter((d) => d !== '')
  if (directives.length < 5 || !directives.some((d) => d.startsWith('script-src'))) {
    throw new Error('policy in app_config.cpp not understood')
  }
  return directives.join('; ')
}

function withHashes(policy, hashes) {
  return policy
    .split('; ')
    .map((d) => (d === 'script-src' || d.startsWith('script-src ') ? d + hashes.map((h) => ` '${h}'`).join('') : d))
    .join('; ')
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]))
}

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
  const files = new Map(
    walk(distDir).map((full) => ['/' + relative(distDir, full).split(sep).join('/'), readFileSync(full)]),
  )
  const policy = withHashes(
    shellPolicy(),
    scriptHashes([...files].map(([path, bytes]) => ({ path, bytes }))),
  )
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
