// The home screen's brand scene in Chromium's software WebGL (SwiftShader):
// it is fetched only when the home screen first shows it, reaches "ready"
// (or "fallback" where WebGL is missing), pauses, honours reduced motion, and
// falls back to the static logo when its drawing context is lost. The scene
// leaves a software rasteriser alone, so the scenarios that run it name the
// adapter as a graphics card would; SwiftShader still does the drawing, slowly,
// hence their long waits.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { expect, hangBound, scenario, until } from './harness.mjs'
import { signedInReplies } from './signed-in.mjs'

const output = process.env.VADE_TEST_OUTPUT ?? join(import.meta.dirname, '../../../build/web-test-output')

const bench = signedInReplies()

async function asIfGraphicsCard(page) {
  page.setDefaultTimeout(hangBound)
  await page.addInitScript(() => {
    for (const type of [WebGLRenderingContext, WebGL2RenderingContext]) {
      const real = type.prototype.getParameter
      type.prototype.getParameter = function (name) {
        return name === 0x9246 ? 'Test graphics adapter' : real.call(this, name)
      }
    }
  })
}

const stageState = (page) => page.locator('.brand-stage').getAttribute('data-state')
const settled = (page) =>
  page.waitForFunction(() => ['ready', 'fallback'].includes(document.querySelector('.brand-stage')?.dataset.state), undefined, {
    timeout: hangBound,
  })
const slowly = (page, fn, message) =>
  page.waitForFunction(fn, undefined, { timeout: hangBound }).catch(() => expect(false, message))

function watchSceneChunk(page) {
  const seen = []
  page.on('request', (r) => {
    if (/\/assets\/logo-scene-[^/]*\.js$/.test(r.url())) seen.push(r.url())
  })
  return seen
}

scenario('the brand scene loads with the home screen, pauses, and falls back when its context is lost', async ({ page, open }) => {
  await asIfGraphicsCard(page)
  const chunk = watchSceneChunk(page)
  await open({ label: 'main', replies: bench }, { path: '/#/ajuda' })
  await page.getByRole('heading', { name: 'Ajuda e suporte', level: 1 }).waitFor()
  await until(page, () => window.__fake.callsOf('desktop_ready').length === 1, undefined, 'desktop_ready sent')
  expect(chunk.length === 0, 'the scene is not fetched before the home screen shows')

  await page.evaluate(() => (location.hash = '#/'))
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await settled(page)
  expect(chunk.length === 1, `the scene fetched once (${chunk.length})`)
  const state = await stageState(page)
  mkdirSync(output, { recursive: true })
  await page.screenshot({ path: join(output, 'home-brand-scene.png') })
  console.log(`    (scene ${state}; screenshot in ${output})`)

  if (state === 'ready') {
    expect((await page.locator('.brand-stage').getAttribute('data-phase')) === 'intro', 'the first visit plays the opening')
    const pause = page.getByRole('button', { name: 'Pausar animação' })
    await pause.click()
    const resume = page.getByRole('button', { name: 'Retomar animação' })
    await resume.waitFor()
    expect((await resume.getAttribute('aria-pressed')) === 'true', 'the button shows the pause')
    await slowly(page, () => document.querySelector('.brand-stage').dataset.motion === 'paused', 'paused')
    await resume.click()
    await slowly(page, () => document.querySelector('.brand-stage').dataset.motion === 'running', 'running again')

    // Away and back: the scene is disposed, and the next one starts in its final state.
    await page.evaluate(() => (location.hash = '#/perfil'))
    await page.getByRole('heading', { name: 'Perfil', level: 1 }).waitFor()
    await page.evaluate(() => (location.hash = '#/'))
    await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
    await settled(page)
    expect((await page.locator('.brand-stage').getAttribute('data-phase')) === 'final', 'a later visit shows the final state')
    expect(chunk.length === 1, 'the module is fetched only once')

    await page.evaluate(() => {
      const canvas = document.querySelector('.brand-stage canvas')
      const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl')
      gl.getExtension('WEBGL_lose_context').loseContext()
    })
    await slowly(page, () => document.querySelector('.brand-stage').dataset.state === 'fallback', 'fallback on a lost context')
  }
  expect(await page.locator('.brand-fallback img').isVisible(), 'the static logo shows')
  expect((await page.getByRole('button', { name: /animação/ }).count()) === 0, 'no pause button in the fallback')
  expect((await page.locator('.brand-signature').evaluate((e) => getComputedStyle(e).opacity)) === '1', 'the signature at full opacity')
})

scenario('with reduced motion the brand scene shows its final frame and no pause button', async ({ page, open }) => {
  await asIfGraphicsCard(page)
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await open({ label: 'main', replies: bench })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await settled(page)
  if ((await stageState(page)) === 'ready') {
    const stage = page.locator('.brand-stage')
    expect((await stage.getAttribute('data-motion')) === 'reduced', 'motion reduced')
    expect((await stage.getAttribute('data-phase')) === 'final', 'the final frame')
    expect((await page.locator('.brand-signature').evaluate((e) => getComputedStyle(e).opacity)) === '1', 'the signature shown')
  }
  expect((await page.getByRole('button', { name: /animação/ }).count()) === 0, 'no pause button')
})

scenario('on a software rasteriser the home screen shows the static logo at once', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await until(page, () => document.querySelector('.brand-stage')?.dataset.state === 'fallback', undefined, 'fallback')
  expect(await page.locator('.brand-fallback img').isVisible(), 'the static logo shows')
  expect((await page.getByRole('button', { name: /animação/ }).count()) === 0, 'no pause button')
})
