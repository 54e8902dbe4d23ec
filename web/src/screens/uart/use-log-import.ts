// A log about to replace the reading: opened through the workbench, dropped
// on the page or pasted, and held as pending until the technician uses it.
import { ref, shallowRef } from 'vue'
import { asRecord } from '../../shared/json'
import { failureText, workspaceRequest } from '../../shared/workspace'
import { logTooLarge, maxLogBytes, normalizeReading, type Reading } from './reading'
import type { PanelTasks } from './panel-tasks'

export const notUtf8 = 'Não foi possível ler o texto. Exporte o arquivo como UTF-8.'

// Why a dropped file is refused before it is read, or null.
export function dropRefusal(name: string, size: number): string | null {
  if (!/\.(txt|log)$/i.test(name)) return 'Escolha um arquivo .txt ou .log.'
  if (size > maxLogBytes) return logTooLarge
  return null
}

// Strict UTF-8: null for bytes that are not.
export function decodeUtf8(bytes: ArrayBuffer): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return null
  }
}

export function useLogImport(tasks: PanelTasks) {
  const pending = shallowRef<Reading | null>(null)
  const pasteOpen = ref(false)
  const pasted = ref('')
  const dragging = ref(false)

  function prepare(name: string, text: string) {
    try {
      pending.value = normalizeReading(name, text)
      tasks.note('')
    } catch (error) {
      tasks.refuse(failureText(error, 'Texto inválido.'))
    }
  }

  async function openFile() {
    await tasks.run(async () => {
      const reply = asRecord(await workspaceRequest({ operation: 'file_open', kind: 'uart' }))
      const files = Array.isArray(reply.files) ? reply.files.map(asRecord) : []
      if (files.length === 0) return
      pending.value = normalizeReading(String(files[0].name ?? ''), String(files[0].text ?? ''))
    })
  }

  async function drop(e: DragEvent) {
    dragging.value = false
    const f = e.dataTransfer?.files?.[0]
    if (!f) return
    const refusal = dropRefusal(f.name, f.size)
    if (refusal) return tasks.refuse(refusal)
    const text = decodeUtf8(await f.arrayBuffer())
    if (text === null) return tasks.refuse(notUtf8)
    prepare(f.name, text)
  }

  const preparePaste = () => prepare('Texto colado', pasted.value)

  // Forgets the paste box and the pending import.
  function clear() {
    pending.value = null
    pasteOpen.value = false
    pasted.value = ''
  }

  return { pending, pasteOpen, pasted, dragging, openFile, drop, preparePaste, clear }
}
