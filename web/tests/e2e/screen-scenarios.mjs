// The device screens' frame as a technician meets it: one tab row that
// behaves the same on every screen and fits or scrolls, the width of a large
// monitor used, and the guided test page on a phone held either way.
import AxeBuilder from '@axe-core/playwright'
import { accessibilityProblems, expect, scenario, screenshot, until } from './harness.mjs'
import { signedInReplies } from './signed-in.mjs'

const bench = signedInReplies()

// The screens with a tab row: each is drawn by ScreenTabs.
const tabRows = [
  { path: '/android', heading: 'Diagnóstico Android', label: 'Áreas do Android' },
  { path: '/iphone-panic', heading: 'Panic Full iPhone', label: 'Áreas do iPhone' },
  { path: '/uart', heading: 'Leitor UART', label: 'Áreas de UART' },
]

async function openScreen(page, open, path, heading) {
  await open({ label: 'main', replies: bench })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate((p) => (location.hash = p), path)
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor()
}

// The row as the page holds it: each tab's id, choice, Tab stop, focus,
// icon and the panel it controls, and whether that panel is there and
// named by the tab.
function rowState(page, label) {
  return page.evaluate((name) => {
    const list = document.querySelector(`[role="tablist"][aria-label="${name}"]`)
    return [...list.querySelectorAll('[role="tab"]')].map((t) => {
      const panel = document.getElementById(t.getAttribute('aria-controls') ?? '')
      return {
        id: t.id,
        name: t.textContent.trim(),
        selected: t.getAttribute('aria-selected') === 'true',
        stop: t.tabIndex === 0,
        focused: t === document.activeElement,
        icon: t.querySelector('svg.bench-icon') !== null,
        panel: panel !== null && panel.getAttribute('role') === 'tabpanel' && panel.getAttribute('aria-labelledby') === t.id && panel.offsetParent !== null,
      }
    })
  }, label)
}

scenario('every tab row takes the same keys: Tab reaches the chosen tab only, arrows, Home and End move the choice', async ({ page, open }) => {
  await page.setViewportSize({ width: 1280, height: 800 })
  for (const row of tabRows) {
    await openScreen(page, open, row.path, row.heading)
    const state = () => rowState(page, row.label)
    const chosen = async () => (await state()).findIndex((t) => t.selected)
    const check = async (index, why) => {
      const tabs = await state()
      const bad = tabs.filter((t, i) => t.selected !== (i === index) || t.stop !== (i === index) || t.focused !== (i === index) || !t.id || !t.icon)
      expect(bad.length === 0, `${row.label}, ${why}: ${JSON.stringify(bad)}`)
      expect(tabs[index].panel, `${row.label}, ${why}: the chosen tab's panel is shown and named by it`)
    }
    const count = (await state()).length

    // Into the row with Tab from the heading: the chosen tab, and out with one more.
    await page.locator('.screen h1').focus()
    for (let i = 0; i < 12 && !(await state()).some((t) => t.focused); i++) await page.keyboard.press('Tab')
    await check(0, 'Tab into the row')
    await page.keyboard.press('Tab')
    expect(!(await state()).some((t) => t.focused), `${row.label}: one Tab leaves the row`)
    await page.keyboard.press('Shift+Tab')
    await check(0, 'Shift+Tab back into the row')

    await page.keyboard.press('ArrowRight')
    await check(1, 'ArrowRight')
    await page.keyboard.press('End')
    await check(count - 1, 'End')
    await page.keyboard.press('ArrowRight')
    await check(0, 'ArrowRight past the end')
    await page.keyboard.press('ArrowLeft')
    await check(count - 1, 'ArrowLeft past the start')
    await page.keyboard.press('Home')
    await check(0, 'Home')
    await page.getByRole('tablist', { name: row.label }).getByRole('tab').nth(2).click()
    expect((await chosen()) === 2, `${row.label}: a click chooses`)
  }
})

// Lines on which a row's tabs sit, and whether the row scrolls.
const rowLayout = (page, label) =>
  page.evaluate((name) => {
    const list = document.querySelector(`[role="tablist"][aria-label="${name}"]`)
    const tabs = [...list.querySelectorAll('[role="tab"]')]
    const box = list.getBoundingClientRect()
    const chosen = list.querySelector('[aria-selected="true"]').getBoundingClientRect()
    const main = document.getElementById('bancada-principal')
    return {
      lines: new Set(tabs.map((t) => Math.round(t.getBoundingClientRect().top))).size,
      scrolls: list.scrollWidth > list.clientWidth,
      chosenInView: chosen.left >= box.left - 1 && chosen.right <= box.right + 1,
      pageScrollsSideways: main.scrollWidth > main.clientWidth,
    }
  }, label)

scenario("the iPhone's eight tabs fit one row at 1280×800 and, at twice the text size, scroll with the chosen tab in view", async ({ page, open }) => {
  await page.setViewportSize({ width: 1280, height: 800 })
  await openScreen(page, open, '/iphone-panic', 'Panic Full iPhone')
  const label = 'Áreas do iPhone'
  const wide = await rowLayout(page, label)
  expect(wide.lines === 1 && !wide.scrolls, `at 1280 px: ${JSON.stringify(wide)}`)
  const android = await (async () => {
    await page.evaluate(() => (location.hash = '/android'))
    await page.getByRole('heading', { name: 'Diagnóstico Android', level: 1 }).waitFor()
    return rowLayout(page, 'Áreas do Android')
  })()
  expect(android.lines === 1 && !android.scrolls, `Android at 1280 px: ${JSON.stringify(android)}`)

  // Twice the text size: the browser zoomed to 200 %, which leaves the
  // window 640 by 400 of its pixels.
  const zoomed = await page.context().browser().newContext({ viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 })
  try {
    const big = await zoomed.newPage()
    await big.addInitScript((s) => (window.__fakeSetup = s), { label: 'main', replies: bench })
    await big.goto(page.url().replace(/#.*$/, ''))
    await big.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
    await big.evaluate(() => (location.hash = '/iphone-panic'))
    await big.getByRole('heading', { name: 'Panic Full iPhone', level: 1 }).waitFor()
    const start = await rowLayout(big, label)
    expect(start.lines === 1 && start.scrolls && start.chosenInView && !start.pageScrollsSideways, `at 200 %: ${JSON.stringify(start)}`)
    await big.getByRole('tab', { name: 'Panic Full' }).focus()
    await big.keyboard.press('End')
    await big.getByRole('heading', { name: 'Laudos do iPhone', level: 1 }).waitFor()
    await until(big, (name) => {
      const list = document.querySelector(`[role="tablist"][aria-label="${name}"]`)
      const box = list.getBoundingClientRect()
      const chosen = list.querySelector('[aria-selected="true"]').getBoundingClientRect()
      return chosen.right <= box.right + 1 && chosen.left >= box.left - 1
    }, label, 'the last tab scrolled into view')
    await big.getByRole('tab', { name: 'Panic Full' }).click()
    for (const theme of ['dark', 'light']) {
      await big.locator('.workbench').evaluate((el, t) => (el.dataset.theme = t), theme)
      await big.locator('#bancada-principal').evaluate((el) => el.scrollTo(0, 0))
      const problems = await accessibilityProblems(big)
      expect(problems.length === 0, `200 %, ${theme}: ${problems.join('; ')}`)
      await screenshot(big, `iphone-200pct-${theme}`)
    }
  } finally {
    await zoomed.close()
  }
})

scenario('on a 1920×1080 screen the device screens use the width', async ({ page, open }) => {
  await page.setViewportSize({ width: 1920, height: 1080 })
  for (const row of tabRows) {
    await openScreen(page, open, row.path, row.heading)
    const used = await page.evaluate(() => {
      const main = document.getElementById('bancada-principal')
      const style = getComputedStyle(main)
      const room = main.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
      return document.querySelector('#bancada-principal .screen').getBoundingClientRect().width / room
    })
    expect(used > 0.95, `${row.heading}: ${Math.round(used * 100)} % of the width`)
  }
  await page.evaluate(() => (location.hash = '/android?tab=hardware'))
  await page.getByRole('tabpanel', { name: 'Testes de hardware' }).waitFor()
  await screenshot(page, 'android-hardware-1920')
})

scenario('the hardware checklist keeps each name, status and row of result buttons whole at 1280×800', async ({ page, open }) => {
  await page.setViewportSize({ width: 1280, height: 800 })
  await openScreen(page, open, '/android', 'Diagnóstico Android')
  await page.getByRole('tab', { name: 'Testes de hardware' }).click()
  await page.getByRole('tabpanel', { name: 'Testes de hardware' }).waitFor()
  const broken = await page.evaluate(() => {
    const lines = (el) => {
      const range = document.createRange()
      range.selectNodeContents(el)
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size
    }
    const bad = []
    for (const item of document.querySelectorAll('.hardware-item')) {
      const name = item.querySelector('.item-line strong')
      const status = item.querySelector('.item-status')
      const buttons = [...item.querySelectorAll('[aria-pressed]')]
      if (lines(name) > 1 || lines(status) > 1) bad.push(`${name.textContent}: broken over lines`)
      if (new Set(buttons.map((b) => b.offsetTop)).size > 1) bad.push(`${name.textContent}: result buttons wrap`)
    }
    return bad
  })
  expect(broken.length === 0, broken.join('; '))
})

// ---- the guided test page in the phone's browser ----------------------------

// The page's own layout on a phone: the bar across the top with each button
// on one line, the grid wholly below the bar.
const phoneLayout = (page) =>
  page.evaluate(() => {
    const box = (el) => el?.getBoundingClientRect() ?? null
    const oneLine = (el) => {
      const range = document.createRange()
      range.selectNodeContents(el)
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size === 1
    }
    const bar = document.querySelector('.display-bar')
    return {
      bar: bar && { left: box(bar).left, width: box(bar).width, bottom: box(bar).bottom },
      buttons: bar ? [...bar.querySelectorAll('button')].map((b) => ({ text: b.textContent, oneLine: oneLine(b), width: box(b).width })) : [],
      gridTop: box(document.querySelector('.grid'))?.top ?? null,
      viewport: window.innerWidth,
    }
  })

async function phone(page, test, width, height) {
  await page.setViewportSize({ width, height })
  await page.goto(page.url().replace(/\/[^/]*$/, `/device-test.html?test=${test}`))
  await page.locator('.device-test').waitFor()
}

scenario('the guided page on a 390×844 phone, upright and on its side: the bar spans the top, above the whole touch grid', async ({ page, open }) => {
  await open(null, { path: '/device-test.html?test=touch' })
  for (const [width, height] of [[390, 844], [844, 390]]) {
    await phone(page, 'touch', width, height)
    const layout = await phoneLayout(page)
    const at = `${width}×${height}`
    expect(layout.bar && layout.bar.left === 0 && layout.bar.width === layout.viewport, `${at}: the bar spans the width: ${JSON.stringify(layout.bar)}`)
    expect(layout.buttons.length === 2 && layout.buttons.every((b) => b.oneLine && b.width > 100), `${at}: the bar's buttons: ${JSON.stringify(layout.buttons)}`)
    expect(layout.gridTop !== null && layout.gridTop >= layout.bar.bottom, `${at}: the grid starts under the bar: ${JSON.stringify(layout)}`)
    // The top row answers to a touch like any other.
    const first = await page.locator('.grid span').first().boundingBox()
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2)
    await page.mouse.down()
    await page.mouse.up()
    await page.getByText(/^1 de 72 regiões tocadas\./).waitFor()
    const problems = await accessibilityProblems(page)
    expect(problems.length === 0, `${at}: ${problems.join('; ')}`)
    await screenshot(page, `guided-touch-${width}x${height}`)
  }
})

scenario('the guided colour test reads on every colour, in display mode and in its form, upright and on its side', async ({ page, open }) => {
  await open(null, { path: '/device-test.html?test=screen' })
  for (const [width, height] of [[390, 844], [844, 390]]) {
    await phone(page, 'screen', width, height)
    const at = `${width}×${height}`
    const layout = await phoneLayout(page)
    expect(layout.bar.width === layout.viewport && layout.buttons.every((b) => b.oneLine), `${at}: ${JSON.stringify(layout)}`)
    await screenshot(page, `guided-screen-display-${width}x${height}`)
    await page.getByRole('button', { name: 'Encerrar e registrar' }).click()
    const colour = page.getByTestId('colour')
    // White, black, red, green, blue, grey and yellow: the hint and the
    // button must read on each.
    for (let i = 0; i < 7; i++) {
      const { violations } = await new AxeBuilder({ page }).withRules(['color-contrast']).analyze()
      expect(violations.length === 0, `${at}, colour ${i + 1}: ${violations.map((v) => v.nodes.map((n) => `${n.target} ${n.any[0]?.message ?? ''}`).join(', ')).join('; ')}`)
      if (i === 0) await screenshot(page, `guided-screen-${width}x${height}`)
      await colour.click({ position: { x: 10, y: 10 } })
    }
  }
})
