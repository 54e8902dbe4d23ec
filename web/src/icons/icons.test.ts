import { describe, expect, it } from 'vitest'
import { drawings } from './drawings'
import { iconForLabel, labelRuleIcons } from './label'
import { iconNames, iconTones, resolveIcon } from './names'

describe('iconForLabel', () => {
  it.each([
    ['Sair da conta', 'logout'],
    ['Fechar', 'close'],
    ['Tentar novamente', 'refresh'],
    ['Diagnóstico', 'search'],
    ['Relatórios salvos', 'report'],
    ['Memória RAM', 'ram'],
    ['Ramal da oficina', 'report'],
    ['Programa', 'report'],
    ['Câmera traseira', 'camera'],
    ['Próximo passo', 'chevron'],
    ['Alto-falante', 'speaker'],
    ['Face ID', 'face'],
    ['Giroscópio e bússola', 'compass'],
    ['Leitor UART', 'uart'],
    ['Android', 'android'],
    ['Configurações', 'settings'],
    ['Ajuda e suporte', 'help'],
    ['Início', 'home'],
    ['Atendimento', 'repair'],
    ['Histórico recente', 'clock'],
    ['Exportar PDF', 'report'],
    ['Sensor de proximidade', 'chevron'],
    ['Vibração', 'sensor'],
    ['Tela', 'display'],
    ['Cancelar acesso', 'close'],
    ['', 'report'],
    ['Algo desconhecido', 'report'],
  ])('%j -> %s', (label, icon) => {
    expect(iconForLabel(label)).toBe(icon)
  })

  it('takes an absent label as empty', () => {
    expect(iconForLabel(undefined)).toBe('report')
    expect(iconForLabel(null)).toBe('report')
  })

  it('has its 55 rules, each naming a known icon', () => {
    expect(labelRuleIcons).toHaveLength(55)
    // An unknown name would quietly draw as "report" in the wrong tone.
    expect(labelRuleIcons.filter((icon) => !iconTones.has(icon))).toEqual([])
    expect(iconTones.has(iconForLabel(''))).toBe(true)
  })
})

describe('icon names', () => {
  it('has 69 names, each in one tone and with both drawings', () => {
    expect(iconNames).toHaveLength(69)
    for (const name of iconNames) {
      const d = drawings[name]
      expect(d, name).toBeDefined()
      expect(d.outline.length, name).toBeGreaterThan(0)
      expect(d.solid, name).toMatch(/^M/)
    }
    expect(Object.keys(drawings).sort()).toEqual([...iconNames].sort())
  })

  it.each([
    ['android', 'android', 'green'],
    ['warning', 'warning', 'amber'],
    ['close', 'close', 'rose'],
    ['no-such-icon', 'report', 'blue'],
  ])('%s draws as %s in %s', (name, drawn, tone) => {
    expect(resolveIcon(name)).toEqual({ name: drawn, tone })
    expect(iconTones.get(drawn)).toBe(tone)
  })
})
