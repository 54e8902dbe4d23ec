// The pages' content security policy, written once per build beside the
// pages it covers, as dist/content-security-policy.json:
//
//   ipc_origin     the placeholder the shell replaces with its IPC origin
//   policy         the directives, before any script hash
//   script_hashes  "sha256-<base64>" of every script file of the build, sorted
//   page_policy    the policy as an HTML page is served: the hashes joined
//                  to its script-src directive, in that order
//
// The shell compiles this file in (pack-assets.mjs) and the page tests'
// server serves page_policy, so both send the same bytes.
//
// usage: node scripts/content-security-policy.mjs <dist folder>   (run by npm run build)
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

export const policyFileName = 'content-security-policy.json'
export const ipcOriginPlaceholder = '{ipc_origin}'

// Directive 7 admits the IPC transport at the shell's IPC origin.
const directives = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "media-src 'self' blob:",
  "font-src 'self'",
  `connect-src ipc: ${ipcOriginPlaceholder}`,
  "object-src 'none'",
  "base-uri 'none'",
  "frame-src 'self'",
  "form-action 'none'",
]

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = join(dir, entry.name)
    return entry.isDirectory() ? walk(full) : [full]
  })
}

// The build's files as [{ path: "/…", bytes }], sorted by path; the policy
// file itself is no page asset and is left out.
export function buildFiles(distDir) {
  return walk(distDir)
    .map((full) => ({ path: '/' + relative(distDir, full).split(sep).join('/'), bytes: readFileSync(full) }))
    .filter((f) => f.path !== '/' + policyFileName)
    .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)))
}

// files: [{ path, bytes }]
export function scriptHashes(files) {
  return files
    .filter((f) => f.path.endsWith('.js'))
    .map((f) => 'sha256-' + createHash('sha256').update(f.bytes).digest('base64'))
    .sort()
}

function withScriptHashes(policy, hashes) {
  return policy
    .split('; ')
    .map((d) => (d === 'script-src' || d.startsWith('script-src ') ? d + hashes.map((h) => ` '${h}'`).join('') : d))
    .join('; ')
}

export function policyDocument(files) {
  const policy = directives.join('; ')
  const hashes = scriptHashes(files)
  return { ipc_origin: ipcOriginPlaceholder, policy, script_hashes: hashes, page_policy: withScriptHashes(policy, hashes) }
}

// The document written for this build; refused when the build's scripts
// changed after it was written.
export function readPolicy(distDir, files = buildFiles(distDir)) {
  const file = join(distDir, policyFileName)
  const doc = JSON.parse(readFileSync(file, 'utf8'))
  if (JSON.stringify(doc.script_hashes) !== JSON.stringify(scriptHashes(files))) {
    throw new Error(`${file} does not match the build's scripts; run npm run build`)
  }
  return doc
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [distDir] = process.argv.slice(2)
  if (!distDir) {
    console.error('usage: node content-security-policy.mjs <dist folder>')
    process.exit(2)
  }
  writeFileSync(join(distDir, policyFileName), JSON.stringify(policyDocument(buildFiles(distDir)), null, 2) + '\n')
}
