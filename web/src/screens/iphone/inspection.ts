import type { HostSection } from '../atendimento/repair-order'

export const inspectionParts = [
  ['front', 'Câmera frontal'],
  ['rear', 'Câmeras traseiras'],
  ['face', 'Face ID'],
  ['ir', 'Câmera infravermelha'],
  ['projector', 'Projetor de pontos'],
  ['illuminator', 'Iluminador infravermelho'],
] as const

export const inspectionStatuses = [
  ['untested', 'Não testado'],
  ['observed', 'Funcionamento observado'],
  ['issue', 'Falha observada'],
  ['inconclusive', 'Inconclusivo'],
  ['na', 'Não se aplica'],
] as const

export type InspectionPart = (typeof inspectionParts)[number][0]
export type InspectionStatus = (typeof inspectionStatuses)[number][0]
export type Inspection = Record<InspectionPart, { status: InspectionStatus; notes: string }>

export const maxInspectionNotes = 1000
export const inspectionTitle = 'Câmeras e Face ID'

export function emptyInspection(): Inspection {
  return Object.fromEntries(inspectionParts.map(([id]) => [id, { status: 'untested', notes: '' }])) as Inspection
}

const statusText = (s: InspectionStatus) => inspectionStatuses.find(([id]) => id === s)?.[1] ?? 'Não testado'

// Only the parts the technician actually looked at go into the report.
export function inspectionSection(inspection: Inspection): HostSection | null {
  const touched = inspectionParts
    .filter(([id]) => inspection[id].status !== 'untested' || inspection[id].notes.trim() !== '')
    .map(([id, label]) => ({ label, status: statusText(inspection[id].status), notes: inspection[id].notes }))
  return touched.length > 0 ? { title: inspectionTitle, data: touched } : null
}

// The Salvar sections: the readings in the order they were first taken (a
// repeated reading replaces its data in place), the inspection last.
export function reportSections(sections: ReadonlyMap<string, unknown>, inspection: Inspection): HostSection[] {
  const list: HostSection[] = [...sections].map(([title, data]) => ({ title, data }))
  const extra = inspectionSection(inspection)
  return extra ? [...list, extra] : list
}

export const readSectionTitles: Record<string, string> = {
  diagnostics: 'Diagnósticos internos',
  cameras: 'Consulta de câmeras',
  apps: 'Aplicativos',
  crashes: 'Registros de falhas',
}
