export const shortcuts = [
  { icon: 'repair', label: 'Novo atendimento', target: '/atendimento' },
  { icon: 'android', label: 'Android', target: '/android' },
  { icon: 'iphone', label: 'iPhone Check', target: '/iphone-panic' },
  { icon: 'sensor', label: 'Testes de hardware', target: '/android?tab=hardware' },
  { icon: 'uart', label: 'Leitor UART', target: '/uart' },
  { icon: 'report', label: 'Relatórios salvos', target: '/atendimento' },
] as const
