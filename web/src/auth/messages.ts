import type { AuthErrorCode } from './snapshot'

export const authMessages: Record<AuthErrorCode, string> = {
  CONFIGURATION: 'O acesso não está configurado neste aplicativo. Entre em contato com o responsável pela instalação.',
  NETWORK: 'Não foi possível conectar ao Zuriz. Confira sua conexão e tente novamente.',
  INVALID_RESPONSE: 'A resposta do Zuriz não pôde ser validada. Inicie o acesso novamente.',
  INVALID_CALLBACK: 'O retorno de acesso não pôde ser validado. Inicie novamente pelo aplicativo.',
  EXPIRED: 'O tempo para confirmar o acesso terminou. Inicie novamente.',
  CANCELLED: 'O acesso foi cancelado. Você pode iniciar novamente quando quiser.',
  BLOCKED: 'O acesso desta conta ao Zuriz Vade foi bloqueado. Fale com o administrador ou troque de conta.',
  SESSION_EXPIRED: 'Sua sessão expirou ou foi encerrada. Entre novamente.',
  SESSION_IN_USE: 'O Zuriz Vade já está usando esta sessão em outra instância. Feche a outra instância e reabra este aplicativo.',
  REFRESH_CONFLICT: 'A sessão foi renovada em outro acesso. Entre novamente neste aplicativo.',
  VAULT_UNAVAILABLE: 'Não foi possível acessar o cofre de credenciais do sistema. Desbloqueie o cofre e tente novamente.',
  BROWSER_UNAVAILABLE: 'Não foi possível abrir o navegador. Confira seu navegador padrão e tente novamente.',
  BUSY: 'Já existe uma solicitação de acesso em andamento.',
  LOGOUT_OFFLINE:
    'A sessão foi removida deste computador. Não foi possível confirmar o encerramento no Zuriz. Você também pode revogá-la nas configurações da sua conta.',
}
