// The Leitor UART screen against the real backend: demo and pseudo-terminal
// ports, the analysis and the pinout catalogue through the fake analysis
// service on 127.0.0.1.
//
//   node tests/e2e/uart_bridge.mjs path/to/vade_test_bridge
import { runThenStop, startBridge } from './bridge_process.mjs'
import { expect, scenario, until } from '../../web/tests/e2e/harness.mjs'

const bridgePath = process.argv[2]
if (!bridgePath) {
  console.error('usage: uart_bridge.mjs path/to/vade_test_bridge')
  process.exit(2)
}

const bridge = await startBridge(bridgePath, ['--analysis', 'fake', '--serial-pty', 'on'])
const calls = async (method) => (await bridge.get('/__vade/test/analysis')).filter((c) => c.method === method)

async function openReader(page, open, tab = '') {
  await open(null, { path: `/__vade/enter?token=${bridge.token}` })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate((t) => (location.hash = '#/uart' + t), tab)
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor({ timeout: 10_000 })
}
const portSelect = (page) => page.locator('#uart-porta')

scenario('a demo port streams its boot log into the console until the demo ends', async ({ page, open }) => {
  await openReader(page, open)
  await until(page, () => [...document.querySelectorAll('option')].some((o) => o.value.startsWith('demo:')), null, 'demo ports listed')
  const demo = await page.evaluate(() => [...document.querySelectorAll('option')].find((o) => o.value.startsWith('demo:')).value)
  await portSelect(page).selectOption(demo)
  await page.getByRole('button', { name: 'Conectar' }).click()
  await page.getByText('Simulação identificada: nenhum hardware envolvido.').waitFor()
  await page.getByPlaceholder('Conecte uma porta física para enviar comandos').waitFor()
  await until(page, () => document.querySelectorAll('.uart-row').length >= 5, null, 'lines stream in')
  await page.getByText('Simulação concluída. Nenhum hardware envolvido.').waitFor({ timeout: 20_000 })
  await page.getByText('Leitura carregada').waitFor()
  expect((await page.locator('.uart-time').count()) > 0, 'arrival times shown')
})

scenario('a pasted log is analysed over the lines between its original-log markers', async ({ page, open }) => {
  const before = (await calls('analyzeUart')).length
  await openReader(page, open)
  await page.getByRole('button', { name: 'Colar log' }).click()
  const board = ['Format: Log Type - Time(microsec) - Message', 'B -  81631 - SBL1, Start', 'B -  99999 - UFS init fail']
  await page.getByLabel('Texto do log').fill(['Leia este log:', '--- INÍCIO DO LOG ORIGINAL (DADOS):', ...board, 'FIM DO LOG ORIGINAL.', 'Obrigado'].join('\r\n'))
  await page.getByRole('button', { name: 'Preparar importação' }).click()
  await page.getByText('Texto colado · 3 linhas prontas para importar.').waitFor()
  await page.getByLabel('Modelo da placa ou aparelho').fill('Moto G52')
  await page.getByRole('button', { name: 'Usar este texto' }).click()
  await page.getByText('Análise concluída').waitFor({ timeout: 10_000 })
  const sent = (await calls('analyzeUart')).slice(before)
  expect(sent.length === 1, `one analysis: ${JSON.stringify(sent)}`)
  expect(JSON.stringify(sent[0].input) === JSON.stringify({ log: board.join('\n'), model: 'Moto G52' }), `input ${JSON.stringify(sent[0].input)}`)
  await page.getByText('Análise das linhas 1–3.').waitFor()
})

scenario('a command reaches the board on a physical port only after the confirmation', async ({ page, open }) => {
  await openReader(page, open)
  const { path } = await bridge.get('/__vade/test/pty')
  await until(page, (p) => [...document.querySelectorAll('option')].some((o) => o.value === p), path, 'the pty is listed')
  await portSelect(page).selectOption(path)
  await page.getByRole('button', { name: 'Conectar' }).click()
  await page.getByRole('button', { name: 'Desconectar' }).waitFor()
  await bridge.post('/__vade/test/pty', 'U-Boot 2021.01\r\nHit any key to stop autoboot\r\n', true)
  await until(page, () => document.body.innerText.includes('Hit any key to stop autoboot'), null, 'the board prints')
  await bridge.post('/__vade/test/dialogs', [true])
  const field = page.getByPlaceholder('Enviar comando (Enter)')
  await field.fill('printenv bootargs')
  await field.press('Enter')
  await page.getByText('Comando enviado com terminação CRLF.').waitFor()
  const received = await until(page, () => true).then(() => bridge.get('/__vade/test/pty'))
  expect(received.received === 'printenv bootargs\r\n', `the board got ${JSON.stringify(received.received)}`)
  const dialogs = await bridge.get('/__vade/test/dialogs')
  expect(dialogs.some((d) => d.kind === 'question' || d.buttons), `a confirmation was asked: ${JSON.stringify(dialogs)}`)
  await page.getByRole('button', { name: 'Desconectar' }).click()
  await page.getByRole('button', { name: 'Conectar' }).waitFor()
})

scenario('a transparent PNG reaches the pinout catalogue as a JPEG on white', async ({ page, open }) => {
  await bridge.post('/__vade/test/analysis?method=folders', { folders: [{ name: 'Motorola', count: 1 }], canManage: true })
  await bridge.post('/__vade/test/analysis?method=catalog', { items: [{ id: 'p1', title: 'Moto E22', processor: 'Helio G37', source: 'Bancada' }] })
  await bridge.post('/__vade/test/analysis?method=upload', { duplicate: false })
  await openReader(page, open, '?tab=pinouts')
  await page.getByText('Moto E22').waitFor()
  await page.getByRole('button', { name: 'Adicionar pinagem' }).click()
  await page.getByLabel('Pasta', { exact: true }).fill('Motorola')
  await page.getByLabel('Modelo', { exact: true }).fill('Moto E22')
  // A 40×30 picture: transparent, with an opaque red square in its middle.
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas')
    c.width = 40
    c.height = 30
    const g = c.getContext('2d')
    g.fillStyle = 'rgb(255, 0, 0)'
    g.fillRect(15, 10, 10, 10)
    return c.toDataURL('image/png').split(',')[1]
  })
  await page.locator('.pinout-form input[type=file]').setInputFiles({ name: 'e22-pinos.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') })
  await page.getByRole('button', { name: 'Enviar ao acervo' }).click()
  await page.getByText('Imagem adicionada ao acervo.').waitFor({ timeout: 10_000 })
  const [upload] = await calls('upload')
  expect(upload && upload.input.folder === 'Motorola' && upload.input.model === 'Moto E22' && upload.input.originalName === 'e22-pinos.png', `upload ${JSON.stringify(upload?.input).slice(0, 200)}`)
  const pixels = await page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0))
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }))
    const c = document.createElement('canvas')
    c.width = bitmap.width
    c.height = bitmap.height
    const g = c.getContext('2d')
    g.drawImage(bitmap, 0, 0)
    return { jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, size: [bitmap.width, bitmap.height], corner: [...g.getImageData(1, 1, 1, 1).data], middle: [...g.getImageData(20, 15, 1, 1).data] }
  }, upload.input.data)
  expect(pixels.jpeg && pixels.size.join('x') === '40x30', `a 40×30 JPEG: ${JSON.stringify(pixels)}`)
  expect(pixels.corner.slice(0, 3).every((v) => v >= 250), `white where it was transparent: ${pixels.corner}`)
  expect(pixels.middle[0] >= 240 && pixels.middle[1] <= 20, `the red square kept: ${pixels.middle}`)
})

await runThenStop(bridge, 'UART bridge scenarios')
