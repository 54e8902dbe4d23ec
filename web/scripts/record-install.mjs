// Records which lock and which Node installed node_modules, so that what
// installs the packages again and what builds the pages
// (scripts/lib/node.sh, cmake/web_modules.cmake) judge it by content. Run by
// scripts/lib/node.sh's vade_npm_ci once npm ci has succeeded, whatever the
// user's ignore-scripts, and by npm's postinstall after a hand-run `npm ci`.
// File dates decide nothing: a copied folder or a lock checked out anew has
// dates of its own, and a Node of another version needs its own native
// packages.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'

// The Node that runs npm, which is the one whose packages npm chose.
const node = process.env.npm_node_execpath || process.execPath
const version = execFileSync(node, ['--version'], { encoding: 'utf8' }).trim()
const lock = createHash('sha256').update(readFileSync('package-lock.json')).digest('hex')
writeFileSync('node_modules/.vade-install', `lock ${lock}\nnode ${version}\n`)
