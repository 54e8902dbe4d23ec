import { invoke, isNative } from './bridge'
import { isPlainJson } from './json'

export const outsideShellMessage = 'Abra o aplicativo instalado para acessar esta bancada.'
export const genericFailure = 'Não foi possível concluir esta operação.'
export const invalidReply = 'O aplicativo retornou uma resposta inválida.'

// Sends one workbench request. Fails with a text the screen shows unchanged:
// the backend's own refusal, or one of the sentences above.
export async function workspaceRequest(request: Record<string, unknown>): Promise<unknown> {
  if (!isNative()) throw new Error(outsideShellMessage)
  let reply: unknown
  try {
    reply = await invoke('workspace_request', { request })
  } catch (reason) {
    throw new Error(typeof reason === 'string' ? reason : genericFailure)
  }
  if (!isPlainJson(reply)) throw new Error(invalidReply)
  return reply
}

// The text of a failure from workspaceRequest (or the fallback for anything else).
export function failureText(error: unknown, fallback = genericFailure): string {
  return error instanceof Error && error.message ? error.message : fallback
}
