export interface ServiceCard {
  id: 'create_account' | 'recover_account' | 'check_imei' | 'blocked_imei' | 'check_icloud'
  title: string
  icon: string
  provider: string
  description: string
  action: string
  host: string
}

// The hosts are the start pages the backend opens for each service.
export const serviceCards: readonly ServiceCard[] = [
  { id: 'create_account', title: 'Criar ID Apple', icon: 'user', provider: 'Apple', description: 'Crie uma Conta Apple com o e-mail e o telefone do titular.', action: 'Abrir cadastro', host: 'account.apple.com' },
  { id: 'recover_account', title: 'Recuperar ID Apple', icon: 'key', provider: 'Apple', description: 'Redefina a senha ou inicie a recuperação da conta com a Apple.', action: 'Iniciar recuperação', host: 'iforgot.apple.com' },
  { id: 'check_imei', title: 'Consultar IMEI', icon: 'id', provider: 'iUnlocker', description: 'Consulte o modelo e os dados disponíveis pelo IMEI ou número de série.', action: 'Consultar aparelho', host: 'iunlocker.com' },
  {
    id: 'blocked_imei', title: 'Consultar IMEI impedido', icon: 'shield', provider: 'ABR Telecom',
    description: 'Confira se o IMEI tem restrição de uso nas redes móveis brasileiras. Em aparelhos com dois IMEIs, consulte cada um.',
    action: 'Consultar impedimento', host: 'www.consultaaparelhoimpedido.com.br',
  },
  { id: 'check_icloud', title: 'Verificar iCloud', icon: 'search', provider: 'iUnlocker', description: 'Consulte o status do Buscar iPhone pelo IMEI ou número de série.', action: 'Verificar Buscar iPhone', host: 'iunlocker.com' },
]

export const pageTop = (rectTop: number, ratio: number) => Math.max(0, Math.round(rectTop * ratio))

// A top past any window's bottom edge. The backend keeps a page inside the
// window, so there it is the window's last row of pixels alone: out of sight
// of the technician, with its document still loaded.
export const pageOutOfSight = 0xffffffff

// Resize requests never overlap: changes that come while one is in flight
// fold into a single follow-up carrying the latest value.
export class ResizeLoop {
  private pending = false
  private looping = false
  constructor(
    private readonly send: () => Promise<unknown>,
    private readonly alive: () => boolean,
    private readonly failed: (error: unknown) => void,
  ) {}

  request(): Promise<void> {
    this.pending = true
    return this.looping ? Promise.resolve() : this.loop()
  }

  private async loop() {
    this.looping = true
    try {
      while (this.pending && this.alive()) {
        this.pending = false
        try {
          await this.send()
        } catch (error) {
          if (this.alive()) this.failed(error)
        }
      }
    } finally {
      this.looping = false
    }
  }
}
