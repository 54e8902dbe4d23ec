// Copies text for the technician and says how it went on the panel's line.
import type { PanelTasks } from './panel-tasks'

export const clipboardRefused = 'Não foi possível copiar. Confira a permissão da área de transferência.'

export async function copyText(tasks: PanelTasks, text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text)
    tasks.note(done)
  } catch {
    tasks.refuse(clipboardRefused)
  }
}
