// Copies text for the technician and says how it went on the panel's line.
import type { Runner } from './runner'

export const clipboardRefused = 'Não foi possível copiar. Confira a permissão da área de transferência.'

export async function copyText(runner: Pick<Runner, 'note' | 'fail'>, text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text)
    runner.note(done)
  } catch {
    runner.fail(clipboardRefused)
  }
}
