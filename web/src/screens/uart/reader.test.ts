import { describe, expect, it } from 'vitest'
import { type AnalysisKey, appendedOnly, sameKey } from './analysis-key'
import { bootCycles } from './bench'
import { LineFilter, lineMatcher, rowLine, rowTotal, searchCase } from './log-filter'
import { eventLines, LiveCapture } from './live-capture'
import { type Attempt, defaultScope, type Reading, maxScopeBytes, maxScopeLineChars, normalizeReading, readingOfCapture, scopeBytes, scopeLines, scopeValid, splitAttempts } from './reading'
import { readingDocument, type ReadingState } from './reading-export'
import { ScopeView, scopeViewValid, spanLines, TailScope } from './scope-view'
import { decodeUtf8, dropRefusal, notUtf8 } from './use-log-import'
import { portAfterList, portsFromReply } from './use-serial-capture'
import { emptyContext } from './context'
import { emptyMeasurements } from './bench'

// A small deterministic generator, so that a failing growth shows again.
function random(seed: number) {
  let s = seed >>> 0
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32)
}

// Lines of every kind the scope cares about: short, multi-byte, boot starts,
// too long for a scope, and large enough to reach the byte limit.
function lineMaker(rnd: () => number) {
  return (i: number): string => {
    const r = rnd()
    if (r < 0.02) return 'x'.repeat(maxScopeLineChars + 1)
    if (r < 0.06) return `PL_VER_TAG:v${i}`
    if (r < 0.1) return 'é'.repeat(1000 + Math.floor(rnd() * 3000))
    if (r < 0.15) return ''
    return `[${i}] pmic: vcore ${'ç'.repeat(Math.floor(rnd() * 30))}`
  }
}

describe('the scope of a growing log', () => {
  it.each([1, 2, 3, 4])('keeps the text, size and validity that a fresh walk gives (seed %i)', (seed) => {
    const rnd = random(seed)
    const make = lineMaker(rnd)
    const lines: string[] = []
    const view = new ScopeView()
    const tail = new TailScope()
    let scope = { first: 1, last: 10_000 }
    for (let batch = 0; batch < 60; batch++) {
      const n = Math.floor(rnd() * 400)
      for (let i = 0; i < n; i++) lines.push(make(lines.length))
      const attempts = splitAttempts(lines)
      // Mostly the default tail of the whole log, sometimes a typed scope.
      if (rnd() < 0.8) {
        const expected = defaultScope(lines, attempts, -1)
        expect(tail.take(lines, attempts, -1)).toEqual(expected)
        if (expected) scope = expected
      } else scope = { first: 1 + Math.floor(rnd() * lines.length), last: Math.floor(rnd() * 12_000) }
      view.update(lines, scope)
      const t = view.totals()
      const fresh = scopeLines(lines, scope)
      expect(spanLines(t.span)).toEqual(fresh)
      expect(t.text).toBe(fresh.join('\n'))
      expect(t.bytes).toBe(scopeBytes(fresh))
      expect(scopeViewValid(lines, scope, t)).toBe(lines.length > 0 && scopeValid(lines, scope))
    }
  })

  it('follows a chosen attempt and falls back when the range is another one', () => {
    const lines = ['PL_VER_TAG:a', 'one', 'PL_VER_TAG:b', 'two']
    const tail = new TailScope()
    const at = (attempts: Attempt[], selected: number) => tail.take(lines, attempts, selected)
    expect(at(splitAttempts(lines), 0)).toEqual({ first: 1, last: 2 })
    lines.push('three')
    expect(at(splitAttempts(lines), 1)).toEqual({ first: 3, last: 5 })
    lines.push('x'.repeat(maxScopeLineChars + 1))
    expect(at(splitAttempts(lines), 1)).toEqual({ first: 6, last: 6 })
    lines.push('after')
    expect(at(splitAttempts(lines), 1)).toEqual({ first: 7, last: 7 })
    expect(at(splitAttempts(lines), -1)).toEqual(defaultScope(lines, splitAttempts(lines), -1))
  })

  it('stops at the byte limit as the walk back does', () => {
    const big = 'a'.repeat(4000)
    const lines: string[] = []
    const tail = new TailScope()
    for (let i = 0; i < 100; i++) {
      lines.push(big)
      const s = tail.take(lines, splitAttempts(lines), -1)
      expect(s).toEqual(defaultScope(lines, splitAttempts(lines), -1))
    }
    const s = tail.take(lines, splitAttempts(lines), -1)!
    expect(scopeBytes(lines.slice(s.first - 1, s.last))).toBeLessThanOrEqual(maxScopeBytes)
  })
})

describe('the console filter', () => {
  it.each([
    ['', { from: 0, to: 6 }, 6],
    ['PMIC', { from: 0, to: 6 }, 3],
    ['ÇÃO', { from: 0, to: 6 }, 1],
    ['pmic', { from: 2, to: 4 }, 1],
    ['nada', { from: 0, to: 6 }, 0],
  ])('"%s" over %o keeps %i rows', (search, range, count) => {
    const lines = ['pmic ok', 'boot', 'PMIC fail', 'x', 'pMiC', 'inicialização']
    const rows = new LineFilter().rows(lines, range, search)
    expect(rowTotal(rows)).toBe(count)
    for (let k = 0; k < count; k++) expect(lines[rowLine(rows, k)].toLocaleLowerCase('pt-BR')).toContain(search.toLocaleLowerCase('pt-BR'))
  })

  it('answers as the lower-cased line does, for every query against every line', () => {
    const queries = ['k', 'i', 's', 'pmic', 'a.b', '(x', '[0]', 'c\\d', '$^', 'ção', 'i̇', 'ﬀ']
    const lines = ['\u212A', 'İ', 'ſ', 'İSTANBUL', 'PMIC ok', 'aXb a.b', '(X)', '[0]', 'C\\D', '$^', 'INICIALIZAÇÃO', 'ﬀ FF', '']
    for (const q of queries.map(searchCase))
      for (const line of lines) expect(lineMatcher(q)(line), `${q} in ${line}`).toBe(searchCase(line).includes(q))
  })

  it('reads only new lines while the log grows, and starts again on a new search', () => {
    const lines = ['a1', 'b', 'a2']
    const filter = new LineFilter()
    expect(filter.rows(lines, { from: 0, to: 3 }, 'a')).toMatchObject({ count: 2 })
    lines.push('a3', 'c')
    const grown = filter.rows(lines, { from: 0, to: 5 }, 'a')
    expect('indexes' in grown && [...grown.indexes]).toEqual([0, 2, 3])
    expect(filter.rows(lines, { from: 0, to: 5 }, 'c')).toMatchObject({ count: 1 })
    expect(filter.rows(['c', 'a'], { from: 0, to: 2 }, 'a')).toMatchObject({ count: 1 })
  })
})

describe('the analysis key', () => {
  const lines = ['a', 'b', 'c']
  const key = (from: number, to: number, rest = 'r', arr: readonly string[] = lines): AnalysisKey => ({
    span: { lines: arr, from, to },
    text: arr.slice(from, to).join('\n'),
    rest,
  })
  it.each([
    ['the same span', key(0, 2), key(0, 2), true, true],
    ['the same text in another reading', key(0, 2), key(0, 2, 'r', ['a', 'b']), true, true],
    ['lines appended', key(0, 2), key(0, 3), false, true],
    ['the scope slid', key(0, 2), key(1, 3), false, false],
    ['the context changed', key(0, 2), key(0, 3, 's'), false, false],
    ['a repeated line slid in', key(0, 1, 'r', ['a', 'a']), key(1, 2, 'r', ['a', 'a']), true, true],
  ])('%s', (_, before, now, same, appended) => {
    expect(sameKey(before, now)).toBe(same)
    expect(appendedOnly(before, now)).toBe(appended)
  })
  it('a key compares unequal to none', () => expect(sameKey(null, key(0, 1))).toBe(false))
})

describe('a live capture', () => {
  it.each([
    ['its own session', { owner: 'u', session_id: 's', lines: ['a', 3, 'b'] }, 's', ['a', 'b']],
    ['another owner', { owner: 'v', session_id: 's', lines: ['a'] }, 's', null],
    ['another session', { owner: 'u', session_id: 't', lines: ['a'] }, 's', null],
    ['no session running', { owner: 'u', session_id: '', lines: ['a'] }, '', null],
    ['a closing event without lines', { owner: 'u', session_id: 's', status: 'closed' }, 's', []],
  ])('takes the lines of %s', (_, event, session, expected) => {
    expect(eventLines(event, 'u', session)).toEqual(expected)
  })

  it('splits attempts only for lines it has not seen', () => {
    const c = new LiveCapture()
    expect(c.publish()).toBe(false)
    c.add(['boot', 'PL_VER_TAG:a'], 5)
    c.add(['x', 'PL_VER_TAG:b'], 9)
    expect(c.publish()).toBe(true)
    expect(c.publish()).toBe(false)
    expect(c.times).toEqual([5, 5, 9, 9])
    expect(c.attempts()).toEqual(splitAttempts(c.lines))
  })
})

describe('ports and imports', () => {
  const ports = portsFromReply([
    { name: 'demo:mtk', description: 'Simulação MediaTek', is_demo: true },
    { name: '/dev/ttyUSB0', description: 'CP2102' },
  ])
  it.each([
    ['/dev/ttyUSB0', '/dev/ttyUSB0'],
    ['demo:mtk', 'demo:mtk'],
    ['/dev/ttyUSB9', '/dev/ttyUSB0'],
    ['', '/dev/ttyUSB0'],
  ])('the port %s becomes %s', (current, kept) => expect(portAfterList(ports, current)).toBe(kept))
  it('keeps a demo port only when nothing else is listed', () => {
    expect(portAfterList(ports.slice(0, 1), '')).toBe('demo:mtk')
    expect(portAfterList([], 'x')).toBe('')
    expect(portsFromReply(['not a port'])).toEqual([{ name: '', description: '', is_demo: false }])
    expect(portsFromReply(null)).toEqual([])
  })

  it.each([
    ['boot.LOG', 10, null],
    ['boot.txt', 16_777_216, null],
    ['boot.txt', 16_777_217, 'O limite é 16 MB por log.'],
    ['boot.bin', 10, 'Escolha um arquivo .txt ou .log.'],
    ['boot.log.gz', 10, 'Escolha um arquivo .txt ou .log.'],
  ])('a dropped %s of %i bytes: %s', (name, size, refusal) => expect(dropRefusal(name, size)).toBe(refusal))

  it('reads strict UTF-8 only', () => {
    expect(decodeUtf8(new TextEncoder().encode('inicialização').buffer as ArrayBuffer)).toBe('inicialização')
    expect(decodeUtf8(new Uint8Array([0x61, 0xff]).buffer)).toBeNull()
    expect(notUtf8).toBe('Não foi possível ler o texto. Exporte o arquivo como UTF-8.')
  })
})

describe('the export and the whole-log readings', () => {
  it('counts the scope findings in lines of the whole log', () => {
    const lines = ['noise', 'noise', 'Boot Interface: UFS', 'Rank 0 size = 2048 MB, Rank 1 size = 2048 MB']
    const state: ReadingState = {
      lines, scoped: lines.slice(2), scopeOffset: 2, model: 'Moto G52', context: emptyContext(), contexts: {}, manualTests: '',
      measurements: emptyMeasurements(), measurementsByAttempt: {}, repairResult: undefined, analysis: { platform: { id: 'qualcomm' } },
      analysisLineOffset: 2, analysisAttempt: -1, port: '', baud: 115200, source: 'Texto colado', startedAt: '', endedAt: '', lineTimes: [],
    }
    const doc = JSON.parse(readingDocument(state))
    expect(doc.uartIdentification).toEqual([
      { label: 'Interface de armazenamento', value: 'UFS', line: 3 },
      { label: 'Capacidade DDR reportada', value: 'Rank 0 size = 2048 MB, Rank 1 size = 2048 MB', line: 4 },
    ])
    expect(doc.repairResult).toBeNull()
    expect(doc.log).toBe(lines.join('\n'))
  })

  it.each([
    ['PBL start', 'stage'],
    ['do_ddr_training, Delta', 'stage'],
    ['Pimem init cmd, entry', 'stage'],
    ['bl31_prepare_kernel_entry', 'stage'],
    ['Booting Linux on physical CPU', 'stage'],
    ['[ 1.0] init: init first stage started', 'stage'],
    ['Run /init as init process', 'stage'],
    ['sys.boot_completed=1', 'stage'],
    ['Error code 9 at boot_error_handler.c', 'error'],
    ['ufs: link timed out', 'error'],
    ['[RGU] rst from: kernel', 'reset'],
    ['wdt_status: 0x2', 'reset'],
    ['PON REASON 0x20', 'reset'],
    ['nothing of note', 'none'],
  ])('a boot cycle notes "%s" as %s', (line, kind) => {
    const [c] = bootCycles([line])
    const found = c.stage?.line === 1 ? 'stage' : c.errors.includes(1) ? 'error' : c.reset === 1 ? 'reset' : 'none'
    expect(found).toBe(kind)
  })

  it.each([
    ['plain lines', ['PL_VER_TAG:a', 'boot', 'PL_VER_TAG:b', 'ação'], true],
    ['a byte-order mark', ['\uFEFFboot', 'x'], false],
    ['a carriage return', ['a\r', 'b\rc'], false],
    ['a NUL', ['a', 'b\0'], false],
    ['a marked original', ['prompt', '--- INÍCIO DO LOG ORIGINAL ---', 'boot', '--- FIM DO LOG ORIGINAL ---'], false],
    ['an empty last line', ['a', 'b', ''], false],
    ['blank lines only', [' ', '\t'], false],
    ['too many lines', Array.from({ length: 200_001 }, () => 'x'), false],
    ['too many bytes', ['ç'.repeat(4_000_000), 'ç'.repeat(4_388_609)], false],
  ])('a capture of %s reads as its text does', (_, lines, kept) => {
    const read = (f: () => Reading) => {
      try {
        return f()
      } catch (e) {
        return String(e)
      }
    }
    const got = read(() => readingOfCapture('Captura serial', lines, splitAttempts(lines)))
    expect(got).toEqual(read(() => normalizeReading('Captura serial', lines.join('\n'))))
    expect(typeof got !== 'string' && got.lines === lines).toBe(kept)
  })

  it('normalises a long capture without measuring what cannot be too large', () => {
    const text = Array.from({ length: 50_000 }, (_, i) => `[${i}] ok`).join('\n')
    const r = normalizeReading('Captura serial', text)
    expect(r.lines.length).toBe(50_000)
    expect(() => normalizeReading('x', 'ç'.repeat(8_388_609))).toThrow('O limite é 16 MB por log.')
  })
})
