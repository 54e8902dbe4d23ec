// The content security policy's script hashes: the SHA-256 of every script
// file of the build, as "sha256-<base64>", sorted. The asset store packer and
// the page tests' server both take them from here, so both serve one policy.
import { createHash } from 'node:crypto'

// files: [{ path, bytes }]
export function scriptHashes(files) {
  return files
    .filter((f) => f.path.endsWith('.js'))
    .map((f) => 'sha256-' + createHash('sha256').update(f.bytes).digest('base64'))
    .sort()
}
