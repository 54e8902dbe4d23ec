// The pinout catalogue's checks and the conversion of a chosen picture to the
// JPEG the catalogue stores.

export const invalidImage = 'A API retornou uma imagem inválida.'
export const maxUploadInput = 10_485_760
export const maxJpeg = 5_242_880
export const maxSide = 16_000
export const maxPixels = 32_000_000
export const jpegPrefix = 'data:image/jpeg;base64,'

export const fileRefused = 'Selecione PNG, JPEG ou WebP de até 10 MiB.'
export const sizeRefused = 'A imagem deve ter até 32 milhões de pixels e 16.000 pixels por lado.'

export function isBase64(data: unknown): data is string {
  return typeof data === 'string' && /^[A-Za-z0-9+/]*={0,2}$/.test(data)
}

// The data URL of a catalogue image reply, or the refusal.
export function imageSource(reply: unknown): { src: string; title: string } {
  const r = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {}
  if (r.mime !== 'image/jpeg' || !isBase64(r.data)) throw new Error(invalidImage)
  return { src: jpegPrefix + r.data, title: typeof r.title === 'string' ? r.title : '' }
}

export function fileAccepted(type: string, size: number): boolean {
  return ['image/jpeg', 'image/png', 'image/webp'].includes(type) && size <= maxUploadInput
}

export function dimensionsAccepted(width: number, height: number): boolean {
  return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels
}

export function matchesSearch(item: { title: string; processor: string }, search: string): boolean {
  return `${item.title} ${item.processor}`.toLocaleLowerCase('pt-BR').includes(search.toLocaleLowerCase('pt-BR'))
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(new Error('Não foi possível ler a imagem.'))
    reader.readAsDataURL(blob)
  })
}

// The picture drawn over white and encoded as JPEG, as Base64 without the
// data-URL prefix. Decoded straight from the file: the page's policy admits
// no blob: addresses.
export async function toJpegBase64(file: File): Promise<string> {
  if (!fileAccepted(file.type, file.size)) throw new Error(fileRefused)
  const bitmap = await createImageBitmap(file).catch(() => {
    throw new Error(fileRefused)
  })
  try {
    if (!dimensionsAccepted(bitmap.width, bitmap.height)) throw new Error(sizeRefused)
    const canvas = document.createElement('canvas')
    canvas.width = bitmap.width
    canvas.height = bitmap.height
    const g = canvas.getContext('2d')
    if (!g) throw new Error('Não foi possível preparar a imagem.')
    g.fillStyle = '#ffffff'
    g.fillRect(0, 0, canvas.width, canvas.height)
    g.drawImage(bitmap, 0, 0)
    const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92))
    canvas.width = 0
    canvas.height = 0
    if (!jpeg || jpeg.size === 0) throw new Error('Não foi possível converter a imagem.')
    if (jpeg.size > maxJpeg) throw new Error('O JPEG gerado excede 5 MiB. Reduza a resolução da imagem.')
    const url = await readAsDataUrl(jpeg)
    if (!url.startsWith(jpegPrefix)) throw new Error('A conversão não gerou um JPEG.')
    return url.slice(jpegPrefix.length)
  } finally {
    bitmap.close()
  }
}
