// Packs the pages' build output into the C++ tables of the embedded asset
// store: every file Brotli-compressed (quality 11, window 22), identical
// bodies stored once, and the script hashes of the build's content security
// policy (content-security-policy.mjs), which it also writes as a header for
// the shell's configuration.
//
// usage: node pack-assets.mjs <dist folder> <output .cpp> <output policy .h>
import { createHash } from 'node:crypto'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { buildFiles, readPolicy } from './content-security-policy.mjs'

const [distDir, outFile, policyHeader] = process.argv.slice(2)
if (!distDir || !outFile || !policyHeader) {
  console.error('usage: node pack-assets.mjs <dist folder> <output .cpp> <output policy .h>')
  process.exit(2)
}

const files = buildFiles(distDir)

if (!files.some((f) => f.path === '/index.html')) {
  console.error(`pack-assets: ${distDir} has no index.html`)
  process.exit(1)
}

// The policy admits no inline script: a page that carries one would not run.
const inlineScript = /<script\b(?![^>]*\bsrc\s*=)[^>]*>/i
for (const f of files) {
  if (f.path.endsWith('.html') && inlineScript.test(f.bytes.toString('utf8'))) {
    console.error(`pack-assets: ${f.path} has an inline script`)
    process.exit(1)
  }
}

const bodies = new Map() // content digest -> index of the stored body
const stored = []
const table = files.map((f) => {
  const digest = createHash('sha256').update(f.bytes).digest('hex')
  if (!bodies.has(digest)) {
    bodies.set(digest, stored.length)
    stored.push(
      brotliCompressSync(f.bytes, {
        params: {
          [constants.BROTLI_PARAM_QUALITY]: 11,
          [constants.BROTLI_PARAM_LGWIN]: 22,
          [constants.BROTLI_PARAM_SIZE_HINT]: f.bytes.length,
        },
      }),
    )
  }
  return { path: f.path, body: bodies.get(digest) }
})

const policy = readPolicy(distDir, files)
const scriptHashes = policy.script_hashes

const pages = files.filter((f) => f.path.endsWith('.html')).map((f) => f.path)

const cString = (s) => JSON.stringify(s) // paths and hashes are plain ASCII or escaped UTF-8

let out = '// Generated from the pages\' build output by web/scripts/pack-assets.mjs; do not edit.\n'
out += '#include "shell/asset_store.h"\n\nnamespace vade {\nnamespace {\n\n'
stored.forEach((body, i) => {
  out += `const unsigned char body${i}[] = {`
  for (let j = 0; j < body.length; j++) {
    if (j % 24 === 0) out += '\n'
    out += body[j] + ','
  }
  out += '\n};\n'
})
out += '\nconst AssetFile files[] = {\n'
for (const f of table) out += `    {${cString(f.path)}, body${f.body}},\n`
out += '};\n\n'
out += 'const std::string_view script_hashes[] = {\n'
for (const h of scriptHashes) out += `    ${cString(h)},\n`
if (scriptHashes.length === 0) out += '    "",\n'
out += '};\n\n'
out += 'const PageScripts pages[] = {\n'
for (const p of pages) out += `    {${cString(p)}, {}},\n`
out += '};\n\n} // namespace\n\n'
out += 'const AssetStore& embedded_assets() {\n'
out += `    static const AssetStore store(files, std::span(script_hashes, ${scriptHashes.length}), pages);\n`
out += '    return store;\n}\n\n} // namespace vade\n'

mkdirSync(dirname(outFile), { recursive: true })
writeFileSync(outFile, out)

let h = '// Generated from the pages\' content security policy by web/scripts/pack-assets.mjs; do not edit.\n'
h += '#pragma once\n\n#include <string_view>\n\nnamespace vade::generated {\n\n'
h += `inline constexpr std::string_view csp_ipc_origin_placeholder = ${cString(policy.ipc_origin)};\n`
h += `inline constexpr std::string_view csp_policy = ${cString(policy.policy)};\n`
h += '// As a page of this build is served, hashes included.\n'
h += `inline constexpr std::string_view csp_page_policy = ${cString(policy.page_policy)};\n`
h += '\n} // namespace vade::generated\n'
mkdirSync(dirname(policyHeader), { recursive: true })
writeFileSync(policyHeader, h)
