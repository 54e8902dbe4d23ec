import { describe, expect, it } from 'vitest'
import { REFUSED, audioVerdict, buildResult, fitNote, kiloHertzBin, levelAround, noteCount, sendResult, testFromQuery, titleFor, utf8Bytes, vibrationVerdict } from './logic'

describe('guided test page rules', () => {
  it('reads the test from the query, colour screens by default', () => {
    expect(testFromQuery('')).toBe('screen')
    expect(testFromQuery('?test=compass')).toBe('compass')
    expect(titleFor('compass')).toBe('Bússola')
    expect(titleFor('camera')).toBe('Conferência de hardware')
    expect(titleFor('constructor')).toBe('Conferência de hardware')
  })

  it('builds the result: source replaced, touched counted, missing cells for touch', () => {
    const touched = new Set(Array.from({ length: 70 }, (_, i) => i + 1))
    const r = buildResult('touch', 'attention', '', { source: 'x', a: 1 }, touched)
    expect(r.evidence).toEqual({ a: 1, source: 'Conferência no aparelho', touchedCells: 70, totalCells: 72, missingCells: '71,72' })
    expect(Object.keys(r.evidence).slice(-4)).toEqual(['source', 'touchedCells', 'totalCells', 'missingCells'])
    const mic = buildResult('microphone', 'ok', 'n', { recordedBytes: 10 }, new Set())
    expect(mic.evidence).toEqual({ recordedBytes: 10, source: 'Conferência no aparelho', touchedCells: 0 })
  })

  it('holds the note to 2000 bytes as the workbench counts them, never splitting a letter', () => {
    const accented = 'é'.repeat(2000)
    expect(accented.length).toBe(2000)
    const fitted = fitNote(accented)
    expect(utf8Bytes(fitted)).toBe(2000)
    expect(fitted).toBe('é'.repeat(1000))
    expect(fitNote('a'.repeat(1999) + 'é')).toBe('a'.repeat(1999))
    expect(buildResult('gyro', 'ok', accented, {}, new Set()).note).toBe('é'.repeat(1000))
  })

  it.each([
    [0, '0 de 2.000 bytes'],
    [999, '999 de 2.000 bytes'],
    [1500, '1.500 de 2.000 bytes'],
    [2000, '2.000 de 2.000 bytes'],
  ])('counts a note of %s bytes as "%s"', (bytes, text) => {
    expect(noteCount(bytes)).toBe(text)
  })

  it('judges the automatic checks', () => {
    expect(audioVerdict(-90, -80).status).toBe('attention')
    expect(audioVerdict(-90, -70).status).toBe('ok')
    expect(audioVerdict(-70, -63).status).toBe('attention')
    expect(vibrationVerdict(0.05, 0.2).status).toBe('ok')
    expect(vibrationVerdict(0.16, 1).status).toBe('attention')
    expect(vibrationVerdict(0.05, 0.12).status).toBe('attention')
    expect(kiloHertzBin(48000)).toBe(43)
    expect(levelAround([-130, -50, -40, -60, -10], 2)).toBe(-40)
    expect(levelAround([-130, -130], 0)).toBe(-120)
  })

  it('posts beside the page and tells a refusal from a failure', async () => {
    const seen: { url: string; init: RequestInit }[] = []
    const answer = (status: number) => (async (url: string, init: RequestInit) => {
      seen.push({ url, init })
      return new Response('', { status })
    }) as unknown as typeof fetch
    const result = buildResult('gyro', 'ok', '', {}, new Set())
    expect(await sendResult(answer(200), 'http://127.0.0.1:9/test/abc/?test=gyro', result)).toBeNull()
    expect(seen[0].url).toBe('http://127.0.0.1:9/test/abc/result')
    expect(seen[0].init.method).toBe('POST')
    expect((seen[0].init.headers as Record<string, string>)['content-type']).toBe('application/json')
    expect(await sendResult(answer(410), 'http://127.0.0.1:9/test/abc/', result)).toBe(REFUSED)
    const broken = (async () => {
      throw new TypeError('Failed to fetch')
    }) as unknown as typeof fetch
    expect(await sendResult(broken, 'http://127.0.0.1:9/test/abc/', result)).toBe('Failed to fetch')
    const hanging = ((_u: string, init: RequestInit) =>
      new Promise((_r, reject) => init.signal?.addEventListener('abort', () => reject(new Error(''))))) as unknown as typeof fetch
    expect(await sendResult(hanging, 'http://127.0.0.1:9/test/abc/', result, 10)).toBe('Falha ao enviar o resultado.')
  })
})
