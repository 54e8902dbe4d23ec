import { describe, expect, it } from 'vitest'
import { stateWord, transportWord } from './device-words'
import { count, formatNumber, plural, quantity } from './pt-br'

describe('numbers in pt-BR', () => {
  it.each([
    ['a decimal comma', 31.5, 1, 0, '31,5'],
    ['a dot between thousands', 10000, 0, 0, '10.000'],
    ['rounded to the decimals allowed', 4.0126, 2, 0, '4,01'],
    ['no trailing zeros by default', 2.5, 2, 0, '2,5'],
    ['a fixed decimal when asked', 12, 1, 1, '12,0'],
    ['a negative number', -420.25, 1, 0, '-420,3'],
    ['a whole number', 81, 1, 0, '81'],
  ])('%s', (_n, n, max, min, text) => {
    expect(formatNumber(n, max, min)).toBe(text)
  })

  it.each([
    ['percent right after the digits', 77, '%', 1, '77%'],
    ['any other unit after a blank', 31.5, '°C', 1, '31,5 °C'],
    ['no unit', 3.25, '', 2, '3,25'],
    ['thousands and a unit', 4010, 'mV', 1, '4.010 mV'],
  ])('a measurement: %s', (_n, n, unit, decimals, text) => {
    expect(quantity(n, unit, decimals)).toBe(text)
  })
})

describe('singular and plural', () => {
  it.each([
    [0, 'aplicativos'],
    [1, 'aplicativo'],
    [1.5, 'aplicativo'],
    [2, 'aplicativos'],
    [-1, 'aplicativo'],
    [1000, 'aplicativos'],
  ])('%s takes "%s"', (n, noun) => {
    expect(plural(n, 'aplicativo', 'aplicativos')).toBe(noun)
  })

  it('writes the count before its noun', () => {
    expect(count(1, 'minuto', 'minutos')).toBe('1 minuto')
    expect(count(60, 'minuto', 'minutos')).toBe('60 minutos')
    expect(count(12000, 'linha recebida', 'linhas recebidas')).toBe('12.000 linhas recebidas')
  })
})

describe('device words', () => {
  it.each([
    ['device', 'conectado'],
    ['connected', 'conectado'],
    ['unauthorized', 'não autorizado'],
    ['offline', 'sem resposta'],
    ['no_permissions', 'sem permissão de acesso USB'],
    ['unknown', 'estado desconhecido'],
    ['recovery', 'modo Recovery'],
    ['sideload', 'modo Sideload'],
    ['bootloader', 'modo Bootloader'],
    ['dfu', 'modo DFU'],
    ['rescue', 'rescue'],
  ])('the state "%s" reads "%s"', (code, word) => {
    expect(stateWord(code)).toBe(word)
  })

  it.each([
    ['adb', 'ADB'],
    ['fastboot', 'Fastboot'],
    ['iphone', 'USB'],
    ['recovery', 'Recovery'],
    ['dfu', 'DFU'],
    ['wifi', 'wifi'],
  ])('the transport "%s" reads "%s"', (code, word) => {
    expect(transportWord(code)).toBe(word)
  })
})
