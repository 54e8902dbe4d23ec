// Writes src/icons/drawings.ts from two icon packages: the outline set from
// lucide-static (24-unit strokes, ISC) and the solid set from
// @phosphor-icons/core (256-unit fills, MIT). The outline's tinted
// under-layer is the icon's largest closed shape; its detail stroke is what
// is drawn beside that shape (or the last element of an open drawing).
//
// usage: node scripts/gen-icons.mjs   (from web/)
import { readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)
const nodes = require('lucide-static/icon-nodes.json')
const phosphorDir = new URL('../node_modules/@phosphor-icons/core/assets/fill/', import.meta.url)

// name -> [lucide icon, phosphor icon]
const sources = {
  menu: ['menu', 'list'],
  bluetooth: ['bluetooth', 'bluetooth'],
  storage: ['hard-drive', 'hard-drives'],
  display: ['monitor', 'monitor'],
  file: ['file', 'file'],
  search: ['search', 'magnifying-glass'],
  list: ['list', 'list-bullets'],
  arrow: ['arrow-left', 'arrow-left'],
  minus: ['minus', 'minus-circle'],
  expand: ['maximize-2', 'arrows-out'],
  phone: ['smartphone', 'device-mobile'],
  wifi: ['wifi', 'wifi-high'],
  report: ['file-text', 'file-text'],
  home: ['house', 'house'],
  help: ['circle-question-mark', 'question'],
  chevron: ['chevron-right', 'caret-circle-right'],
  microphone: ['mic', 'microphone'],
  touch: ['pointer', 'hand-pointing'],
  clear: ['trash', 'trash'],
  thermo: ['thermometer', 'thermometer'],
  infrared: ['scan-line', 'eye'],
  stop: ['circle-stop', 'stop-circle'],
  logout: ['log-out', 'sign-out'],
  close: ['x', 'x-circle'],
  speaker: ['volume-2', 'speaker-high'],
  cpu: ['cpu', 'cpu'],
  ram: ['memory-stick', 'memory'],
  shared: ['share-2', 'share-network'],
  paste: ['clipboard-paste', 'clipboard-text'],
  clock: ['clock', 'clock'],
  camera: ['camera', 'camera'],
  face: ['scan-face', 'user-focus'],
  grid: ['layout-grid', 'squares-four'],
  compare: ['git-compare', 'git-diff'],
  iphone: ['tablet-smartphone', 'device-mobile-camera'],
  settings: ['settings', 'gear'],
  user: ['user', 'user'],
  palette: ['palette', 'palette'],
  fingerprint: ['fingerprint-pattern', 'fingerprint'],
  compass: ['compass', 'compass'],
  wave: ['activity', 'wave-sine'],
  upload: ['upload', 'upload-simple'],
  usb: ['usb', 'usb'],
  refresh: ['refresh-cw', 'arrow-clockwise'],
  code: ['code', 'code'],
  id: ['id-card', 'identification-card'],
  signal: ['signal', 'cell-signal-full'],
  log: ['scroll-text', 'scroll'],
  sensor: ['radio', 'broadcast'],
  keyboard: ['keyboard', 'keyboard'],
  export: ['file-output', 'export'],
  sun: ['sun', 'sun'],
  power: ['power', 'power'],
  folder: ['folder', 'folder'],
  bolt: ['zap', 'lightning'],
  warning: ['triangle-alert', 'warning'],
  tools: ['wrench', 'wrench'],
  key: ['key-round', 'key'],
  repair: ['hammer', 'hammer'],
  uart: ['square-terminal', 'terminal-window'],
  hardware: ['circuit-board', 'circuitry'],
  battery: ['battery-medium', 'battery-high'],
  plug: ['plug', 'plug'],
  save: ['save', 'floppy-disk'],
  play: ['play', 'play-circle'],
  check: ['check', 'check-circle'],
  shield: ['shield-check', 'shield-check'],
  android: ['bot', 'android-logo'],
  plus: ['plus', 'plus-circle'],
}

function closed([tag, attrs]) {
  if (tag === 'rect' || tag === 'circle' || tag === 'ellipse' || tag === 'polygon') return true
  return tag === 'path' && /z\s*$/i.test(attrs.d)
}

// A rough size for picking the body: the box of every number pair in the element.
function area([tag, a]) {
  if (tag === 'rect') return Number(a.width) * Number(a.height)
  if (tag === 'circle') return Math.PI * Number(a.r) ** 2
  if (tag === 'ellipse') return Math.PI * Number(a.rx) * Number(a.ry)
  const nums = (a.d ?? a.points ?? '').match(/-?\d*\.?\d+/g)?.map(Number) ?? []
  let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity
  for (let i = 0; i + 1 < nums.length; i += 2) {
    x0 = Math.min(x0, nums[i]); x1 = Math.max(x1, nums[i])
    y0 = Math.min(y0, nums[i + 1]); y1 = Math.max(y1, nums[i + 1])
  }
  return Number.isFinite(x0) ? (x1 - x0) * (y1 - y0) : 0
}

const strip = ([tag, attrs]) => {
  const { key: _key, ...rest } = attrs
  return [tag, rest]
}

const out = {}
for (const [name, [lucide, phosphor]] of Object.entries(sources)) {
  const els = nodes[lucide]
  if (!els) throw new Error(`no outline drawing ${lucide}`)
  const parts = els.map(strip)
  const shapes = parts.filter(closed)
  let under = []
  let outline
  let detail
  if (shapes.length > 0) {
    const body = shapes.reduce((a, b) => (area(b) > area(a) ? b : a))
    under = [body]
    outline = [body]
    detail = parts.filter((p) => p !== body)
  } else {
    outline = parts.length > 1 ? parts.slice(0, -1) : parts
    detail = parts.length > 1 ? parts.slice(-1) : []
  }
  const svg = readFileSync(new URL(`${phosphor}-fill.svg`, phosphorDir), 'utf8')
  const solid = [...svg.matchAll(/<path d="([^"]+)"/g)].map((m) => m[1]).join('')
  if (!solid) throw new Error(`no solid drawing ${phosphor}`)
  out[name] = { under, outline, detail, solid }
}

const lucideLicense = readFileSync(require.resolve('lucide-static/LICENSE'), 'utf8').trim()
const phosphorLicense = readFileSync(new URL('../../LICENSE', phosphorDir), 'utf8').trim()
const comment = (t) => t.split('\n').map((l) => (' * ' + l).trimEnd()).join('\n')

let ts = '/*! Generated by scripts/gen-icons.mjs; do not edit.\n *\n'
ts += ' * Outline drawings derived from lucide-static:\n' + comment(lucideLicense) + '\n *\n'
ts += ' * Solid drawings derived from @phosphor-icons/core:\n' + comment(phosphorLicense) + '\n */\n'
ts += "import type { Drawing } from './drawing'\n\n"
ts += 'export const drawings: Record<string, Drawing> = ' + JSON.stringify(out, null, 1) + '\n'
writeFileSync(new URL('../src/icons/drawings.ts', import.meta.url), ts)
writeFileSync(
  new URL('../public/icons-NOTICE.md', import.meta.url),
  `# Icon drawings\n\nThe workbench icons are derived from two icon sets.\n\n## lucide-static\n\n${lucideLicense}\n\n## @phosphor-icons/core\n\n${phosphorLicense}\n`,
)
console.log(`${Object.keys(out).length} icons`)
