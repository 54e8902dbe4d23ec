// The iPhone tools tab's eSIM test in both themes, as a build with a test
// profile shows it; the QR image in the page is decoded with zbarimg and must
// carry the activation text of the profile it was built from.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { esimTestProfile } from './esim-test-profile.mjs'
import { accessibilityProblems, expect, scenario, screenshot } from './harness.mjs'
import { signedInReplies } from './signed-in.mjs'


function decodeQr(dataUrl) {
  const dir = mkdtempSync(join(tmpdir(), 'vade-esim-'))
  try {
    const file = join(dir, 'qr.png')
    writeFileSync(file, Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64'))
    const run = spawnSync('zbarimg', ['--raw', '-q', '--nodbus', file], { encoding: 'utf8' })
    expect(run.status === 0, `zbarimg found no QR code (${run.status}): ${run.stderr}`)
    return run.stdout.trim()
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

for (const theme of ['dark', 'light']) {
  scenario(`the iPhone tools show the eSIM test and its QR code (${theme})`, async ({ page, open }) => {
    await open({ label: 'main', replies: signedInReplies(theme) }, { path: '/#/iphone-panic' })
    await page.getByRole('tab', { name: 'Ferramentas' }).click()
    await page.getByText('Teste de eSIM, Conta Apple e consultas do aparelho. Estas ferramentas dispensam o cabo USB.').waitFor()
    const section = page.getByRole('region', { name: 'Teste de eSIM' })
    const toggle = section.getByRole('button', { name: 'Exibir QR Code' })
    expect((await toggle.getAttribute('aria-expanded')) === 'false', 'the steps start collapsed')
    const image = section.getByRole('img', { name: 'QR Code de instalação do eSIM BetterRoaming' })
    expect(!(await image.isVisible()), 'the QR code starts hidden')

    await toggle.click()
    const hide = section.getByRole('button', { name: 'Ocultar QR Code' })
    expect((await hide.getAttribute('aria-expanded')) === 'true', 'the toggle tells the steps are expanded')
    await image.waitFor()
    const box = await image.boundingBox()
    expect(box && Math.round(box.width) === 296 && Math.round(box.height) === 296, `the QR code is drawn at 296 × 296 (${box?.width} × ${box?.height})`)
    await section.getByRole('heading', { name: 'Como testar no iPhone' }).waitFor()
    expect((await section.locator('ol > li').count()) === 3, 'three numbered steps')

    await section.getByText('Inserir os dados manualmente').click()
    const values = await section.locator('dd code').allInnerTexts()
    const { VADE_ESIM_SMDP_ADDRESS: address, VADE_ESIM_ACTIVATION_CODE: code } = esimTestProfile
    expect(values.join(' ') === `${address} ${code}`, `both values as code text (${values})`)
    const decoded = decodeQr(await image.getAttribute('src'))
    expect(decoded === `LPA:1$${address}$${code}`, `the QR code carries the profile's activation text (${decoded})`)

    // Open, too, the section breaks no accessibility rule (the runner checks the closed one).
    const problems = await accessibilityProblems(page)
    expect(problems.length === 0, problems.join('\n'))
    await page.evaluate(() => document.getElementById('iphone-esim')?.scrollIntoView())
    await screenshot(page, `iphone-esim-${theme}`)
    await hide.click()
    await section.getByRole('button', { name: 'Exibir QR Code' }).waitFor()
    expect(!(await image.isVisible()), 'hiding the QR code collapses the steps')
  })
}
