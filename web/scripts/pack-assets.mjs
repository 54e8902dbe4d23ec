// Packs the pages' build output into the C++ tables of the embedded asset
// store: every file Brotli-compressed (quality 11, window 22), identical
// bodies stored once, and the SHA-256 of every script file for the content
// security policy.
//
// usage: node pack-assets.mjs <dist folder> <output .cpp>
import { createHash } from 'node:crypto'
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join, relative, sep } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { scriptHashes as hashesOf } from './script-hashes.mjs'

const [distDir, outFile] = process.argv.slice(2)
if (!distDir || !outFile) {
  console.error('usage: node pack-assets.mjs <dist folder> <output .cpp>')
  process.exit(2)
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = join(dir, entry.name)
    return entry.isDirectory() ? walk(full) : [full]
  })
}

const files = walk(distDir)
  .map((full) => ({ path: '/' + relative(distDir, full).split(sep).join('/'), bytes: readFileSync(full) }))
  .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)))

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

const scriptHashes = hashesOf(files)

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
