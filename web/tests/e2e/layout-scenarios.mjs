// The screens as a technician sees them at 1280×800 and 1920×1080 in both
// themes: a service page leaves the window's own controls usable, long
// reading labels wrap beside their values, numbers and device states read in
// Portuguese, the service cards' buttons line up, and the keyboard lands
// where the technician is going. Each check keeps its pictures.
import { accessibilityProblems, expect, scenario, screenshot, until } from './harness.mjs'
import { fakeBench, iphoneTab, openAt, requests, setTheme, sizes, user } from './bench-fake.mjs'

const androidPhones = [
  { serial: 'R58M30ABCDE', transport: 'adb', transport_id: 3, label: 'SM-A515F', state: 'device' },
  { serial: 'R58M30FGHIJ', transport: 'adb', transport_id: 4, label: 'SM-G991B', state: 'unauthorized' },
]
// A reading with a value in each row of the security panel, the long label
// "Gerenciamento MDM" among them, and a temperature with a decimal.
const reading = {
  readings: {
    model: { status: 'available', value: 'SM-A515F', source: 'getprop' },
    temperature: { status: 'available', value: 31.5, unit: '°C', source: 'dumpsys battery' },
    voltage: { status: 'available', value: 4.012, unit: 'V', source: 'dumpsys battery' },
    root: { status: 'available', value: false, source: 'su' },
    bootloader: { status: 'available', value: 'Bloqueado', source: 'getprop' },
    knox: { status: 'restricted' },
    verifiedBoot: { status: 'available', value: 'green', source: 'getprop' },
    screenLock: { status: 'available', value: 'Senha', source: 'locksettings' },
    buildSignature: { status: 'available', value: 'release-keys', source: 'getprop' },
    buildType: { status: 'available', value: 'user', source: 'getprop' },
    frp: { status: 'available', value: 'Conta Google presente', source: 'content', estimated: true },
    mdm: { status: 'available', value: 'Nenhum administrador de dispositivo', source: 'dumpsys device_policy' },
  },
}
const udid = '00008030-001A2B3C4D5E802E'
const iphones = [{ serial: udid, transport: 'iphone', transport_id: null, label: 'iPhone12,1', state: 'connected' }]
const monitor = {
  owner: user.id, session_id: 'monitor-1', running: false, serial: udid, duration_minutes: 1,
  samples: [{ chargePct: 81, tempC: 31.5, voltMv: 4010, ampMa: -420 }, { chargePct: 80, tempC: 31.7, voltMv: 4005, ampMa: -415.5 }],
  events: [], latest: { chargePct: 80, tempC: 31.7, voltMv: 4005, ampMa: -415.5 }, summary: 'Sessão estável.',
}
const answers = {
  android_devices: androidPhones,
  android_collect: reading,
  iphone_devices: iphones,
  iphone_monitor_state: monitor,
  iphone_service: null,
}

// A picture at both sizes in both themes, each after `prepare` and before `check`.
async function everyLook(page, name, { prepare, check } = {}) {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height })
    for (const theme of ['dark', 'light']) {
      await setTheme(page, theme)
      await prepare?.()
      await screenshot(page, `${name}-${width}-${theme}`)
      await check?.()
    }
  }
  await setTheme(page, 'dark')
}

const focusedElement = (page) => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))

async function axeClean(page, where) {
  const problems = await accessibilityProblems(page)
  expect(problems.length === 0, `${where}: ${problems.join('; ')}`)
}

scenario('a service page opens below the title bar, whose buttons still work, and its page is placed under the dialog header', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  const dialog = page.getByRole('dialog', { name: /Consultar IMEI/ })
  await dialog.waitFor()
  await until(page, () => window.__fake.callsOf('workspace_request').some((c) => c.args.request.command?.action === 'open'), null, 'the page opened')
  await everyLook(page, 'servico')

  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height })
    // The new size laid out, and the page's place sent for it.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    await until(page, () => {
      const body = document.querySelector('.service-body').getBoundingClientRect()
      const sent = window.__fake.callsOf('workspace_request').map((c) => c.args.request)
        .filter((r) => r.operation === 'iphone_service' && r.command.action !== 'close')
      return sent.at(-1)?.command.top === Math.round(body.top)
    }, null, `${width}: the page's place is sent`)
    const layout = await page.evaluate(() => {
      const bar = document.querySelector('.titlebar').getBoundingClientRect()
      const box = document.querySelector('dialog.service-view').getBoundingClientRect()
      const body = document.querySelector('.service-body').getBoundingClientRect()
      const minimise = document.querySelector('.titlebar [aria-label="Minimizar"]').getBoundingClientRect()
      const atMinimise = document.elementFromPoint(minimise.x + minimise.width / 2, minimise.y + minimise.height / 2)
      return { barBottom: bar.bottom, dialogTop: box.top, dialogBottom: box.bottom, bodyTop: body.top, minimiseOnTop: atMinimise?.closest('[aria-label="Minimizar"]') !== null }
    })
    expect(layout.dialogTop >= layout.barBottom && layout.minimiseOnTop, `${width}: the dialog leaves the title bar in view: ${JSON.stringify(layout)}`)
    expect(layout.dialogBottom <= height + 0.5, `${width}: the dialog ends at the window's bottom: ${JSON.stringify(layout)}`)
    // The last size sent is where the page goes: under the dialog's header.
    const sent = (await requests(page, 'iphone_service')).map((r) => r.command).filter((c) => c.action !== 'close')
    const top = sent.at(-1).top
    expect(top === Math.round(layout.bodyTop) && top >= layout.barBottom, `${width}: the page is placed at ${top}, the body at ${layout.bodyTop}`)
  }
  // The window's own buttons answer while the page is open.
  await page.evaluate(() => (window.__fake.replies['plugin:window|minimize'] = { value: null }))
  await page.getByRole('button', { name: 'Minimizar' }).click()
  await until(page, () => window.__fake.callsOf('plugin:window|minimize').length === 1, null, 'minimise reached the window')
  // The workbench behind stays out of reach; the dialog keeps the focus order.
  expect(await page.locator('nav[aria-label="Bancada"]').evaluate((n) => n.closest('[inert]') !== null), 'the workbench behind is inert')
  await axeClean(page, 'service page')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  const closed = (await requests(page, 'iphone_service')).filter((r) => r.command.action === 'close')
  expect(closed.length === 1, `Escape closes the page: ${JSON.stringify(closed)}`)
  expect(!(await page.locator('nav[aria-label="Bancada"]').evaluate((n) => n.closest('[inert]') !== null)), 'the workbench is usable again')
})

scenario('the Android reading panels keep every long label beside its value, wrapped, never over it', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/android', 'Diagnóstico Android')
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  const device = page.getByRole('combobox', { name: 'Aparelho' })
  await device.selectOption(`${androidPhones[0].serial}:adb`)
  await page.getByRole('button', { name: 'Ler e analisar aparelho' }).click()
  await page.getByRole('region', { name: 'Leituras de Segurança e integridade' }).waitFor()
  const overlaps = () =>
    page.evaluate(() => {
      const bad = []
      for (const row of document.querySelectorAll('.reading-row')) {
        const label = row.querySelector('dt')
        const value = row.querySelector('dd').getBoundingClientRect()
        const range = document.createRange()
        range.selectNodeContents(label)
        const right = Math.max(...[...range.getClientRects()].map((r) => r.right), label.getBoundingClientRect().left)
        if (right > value.left + 0.5 || label.scrollWidth > label.clientWidth + 1) bad.push(`${row.dataset.key} by ${Math.round(right - value.left)} px`)
      }
      return bad
    })
  await everyLook(page, 'android-leituras', {
    prepare: async () => {
      const security = page.getByRole('region', { name: 'Leituras de Segurança e integridade' })
      await security.scrollIntoViewIfNeeded()
      await security.evaluate((el) => el.scrollTo(0, el.scrollHeight))
    },
    check: async () => {
      const bad = await overlaps()
      expect(bad.length === 0, `labels over their values at ${page.viewportSize().width} px: ${bad.join(', ')}`)
    },
  })
  const texts = await page.locator('.reading-row[data-key="temperature"] dd').innerText()
  expect(texts.startsWith('31,5 °C'), `the temperature in pt-BR: ${texts}`)
  await axeClean(page, 'Android readings')
})

scenario('the Android device list names transports and states in Portuguese', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/android', 'Diagnóstico Android')
  await page.getByRole('button', { name: 'Atualizar aparelhos' }).click()
  const device = page.getByRole('combobox', { name: 'Aparelho' })
  await device.selectOption(`${androidPhones[1].serial}:adb`)
  await everyLook(page, 'numeros-android')
  const options = await device.locator('option').allInnerTexts()
  expect(
    options[1] === 'SM-A515F · R58M30ABCDE · ADB · conectado' && options[2] === 'SM-G991B · R58M30FGHIJ · ADB · não autorizado',
    `the Android rows: ${JSON.stringify(options)}`,
  )
  await axeClean(page, 'Android device list')
})

scenario('the battery monitor writes its readings and durations in Portuguese, and the iPhone list its states', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Bateria e USB', 'Bateria e USB do iPhone')
  await page.getByRole('button', { name: 'Detectar iPhone' }).click()
  const iphone = page.getByRole('combobox', { name: 'Aparelho' })
  await until(page, () => document.querySelectorAll('.iphone-page select option').length > 1, null, 'the iPhone listed')
  await page.getByLabel('Duração').selectOption('1')
  await everyLook(page, 'numeros-bateria', { prepare: () => page.locator('.monitor-readings').scrollIntoViewIfNeeded() })
  const iphoneOptions = await iphone.locator('option').allInnerTexts()
  expect(iphoneOptions[1] === `iPhone12,1 · ${udid} · conectado`, `the iPhone row: ${JSON.stringify(iphoneOptions)}`)
  const durations = await page.getByLabel('Duração').locator('option').allInnerTexts()
  expect(JSON.stringify(durations) === JSON.stringify(['1 minuto', '5 minutos', '10 minutos', '15 minutos', '30 minutos', '60 minutos']), `durations: ${durations}`)
  const latest = await page.locator('.monitor-readings').innerText()
  expect(/Temperatura\s+31,7 °C/.test(latest) && /Corrente\s+-415,5 mA/.test(latest) && /Carga\s+80%/.test(latest), `the latest readings: ${latest}`)
  await axeClean(page, 'battery monitor')
})

scenario("the iPhone tools' service buttons sit on one line in each row of cards", async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  const misaligned = () =>
    page.evaluate(() => {
      const rows = new Map()
      for (const card of document.querySelectorAll('.service-card')) {
        const top = Math.round(card.getBoundingClientRect().top)
        const button = card.querySelector('.button.primary').getBoundingClientRect()
        rows.set(top, [...(rows.get(top) ?? []), Math.round(button.top)])
      }
      return [...rows.values()].filter((tops) => new Set(tops).size > 1)
    })
  await everyLook(page, 'ferramentas', {
    check: async () => {
      const bad = await misaligned()
      expect(bad.length === 0, `buttons at different heights at ${page.viewportSize().width} px: ${JSON.stringify(bad)}`)
    },
  })
  await axeClean(page, 'iPhone tools')
})

const uartAnalysis = { diagnostic: { title: 'Boot completo', severity: 'ok' }, platform: { id: 'qualcomm' }, stages: [], findings: [], nextChecks: [], lineCount: 2 }

// The UART screen with a pasted reading, analysed, so that no task holds the
// export button while its dialog is tried.
async function reachUartReading(page) {
  await page.evaluate(() => (location.hash = '/uart'))
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
  await page.getByRole('button', { name: 'Colar log' }).click()
  await page.getByLabel('Texto do log').fill('B - 1 - SBL1, Start\nB - 2 - SBL1, End')
  await page.getByRole('button', { name: 'Preparar importação' }).click()
  await page.getByRole('button', { name: 'Usar este texto' }).click()
  await page.getByText('2 linhas · rolagem contínua').waitFor()
  await page.getByText('Análise concluída').waitFor()
}

// Every dialog of the pages: how to reach the screen that opens it, the
// button that opens it and the one of its own that closes it.
const layerDialogs = [
  {
    name: 'Buscar ações', opener: /^Buscar ou ir para/, close: 'Fechar',
    reach: async () => {},
  },
  {
    name: /Consultar IMEI/, opener: 'Consultar aparelho', close: 'Voltar',
    reach: (page) => iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone'),
  },
  {
    name: 'Exportar leitura UART', opener: 'Exportar leitura', close: 'Cancelar',
    reach: reachUartReading,
  },
]

// The first Tab stop of a page freshly loaded, with the focus on the body
// and nothing placed ahead of the page.
async function firstTabStop(page) {
  const onBody = await page.evaluate(() => document.activeElement === document.body)
  expect(onBody, `the focus starts on the body, not on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`)
  await page.keyboard.press('Tab')
  return page.evaluate(() => document.activeElement?.textContent?.trim())
}

for (const theme of ['dark', 'light']) {
  scenario(`the sign-in page's skip link is the first Tab stop, ahead of the title bar (${theme})`, async ({ page, open }) => {
    await page.addInitScript((t) => localStorage.setItem('zuriz-vade:appearance', t), theme)
    await fakeBench(page, theme, {})
    await page.addInitScript(() => (window.__fakeSetup.replies.auth_status = { value: { status: 'signed_out', user: null, error: null } }))
    await open(null)
    await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
    const first = await firstTabStop(page)
    expect(first === 'Ir para o acesso', `the first Tab stop: ${first}`)
    await page.keyboard.press('Enter')
    expect(await page.evaluate(() => document.activeElement?.id === 'login'), 'the skip link goes to the sign-in area')
  })

  scenario(`the workbench's skip link is the first Tab stop, and every dialog holds the workbench below the title bar (${theme})`, async ({ page, open }) => {
    await fakeBench(page, theme, { ...answers, serial_ports: [], 'analyze:analyzeUart': uartAnalysis })
    await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
    // Loaded, the workbench puts the focus on its screen's heading. Back from
    // there, the skip link is the last stop before the focus leaves the page,
    // ahead of the title bar's buttons; from the body again, Tab takes it first.
    const stops = []
    for (let i = 0; i < 80 && !(await page.evaluate(() => document.activeElement === document.body)); i++) {
      await page.keyboard.press('Shift+Tab')
      stops.push(await page.evaluate(() => (document.activeElement === document.body ? '' : document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute('aria-label'))))
    }
    const before = stops.slice(-6, -1)
    expect(
      JSON.stringify(before) === JSON.stringify(['Fechar aplicativo', 'Maximizar', 'Minimizar', 'Tela cheia (F11)', 'Ir para a bancada']),
      `the stops back to the start of the page: ${JSON.stringify(stops)}`,
    )
    const first = await firstTabStop(page)
    expect(first === 'Ir para a bancada', `the first Tab stop: ${first}`)
    await page.keyboard.press('Enter')
    expect(await page.evaluate(() => document.activeElement?.id === 'bancada-principal'), 'the skip link goes to the workbench')

    // In fullscreen from here on, so that Escape shows whose it is: the
    // dialog's, never the title bar's while a dialog is open.
    await page.evaluate(() => {
      Object.assign(window.__fake.replies, {
        'plugin:window|is_fullscreen': { value: true },
        'plugin:window|set_fullscreen': { value: null },
        'plugin:window|minimize': { value: null },
      })
      window.dispatchEvent(new Event('focus'))
    })
    await page.getByRole('button', { name: 'Sair da tela cheia (F11)' }).waitFor()
    const windowCalls = (command) => page.evaluate((c) => window.__fake.callsOf(`plugin:window|${c}`).length, command)
    const skip = page.locator('.skip-link')
    const inert = (selector) => page.locator(selector).evaluate((el) => el.closest('[inert]') !== null)

    for (const d of layerDialogs) {
      await d.reach(page)
      const opener = page.getByRole('button', { name: d.opener, exact: typeof d.opener === 'string' })
      const dialog = page.getByRole('dialog', { name: d.name })
      // Opened from the keyboard and closed with Escape, then opened by a
      // click and closed by its own button.
      for (const how of ['Escape', 'button']) {
        if (how === 'Escape') {
          await opener.focus()
          await page.keyboard.press('Enter')
        } else {
          await opener.click()
        }
        await dialog.waitFor()
        await until(page, () => document.activeElement?.closest('[role=dialog], dialog') != null, null, `${d.opener}: the focus goes into the dialog`)
        expect(await inert('.skip-link') && await inert('nav[aria-label="Bancada"]') && await inert('#bancada-principal'), `${d.opener}: the workbench and its skip link are inert`)
        if (how === 'Escape') {
          // Round the whole order, both ways: the focus never leaves the dialog.
          await page.evaluate(() => {
            if (window.__outside) return (window.__outside = [])
            window.__outside = []
            document.addEventListener('focusin', (e) => {
              if (!e.target.closest('[role=dialog], dialog')) window.__outside.push(e.target.textContent?.trim() || e.target.getAttribute('aria-label') || e.target.tagName)
            })
          })
          for (const key of [...Array(12).fill('Tab'), ...Array(12).fill('Shift+Tab')]) await page.keyboard.press(key)
          const outside = await page.evaluate(() => window.__outside)
          expect(outside.length === 0, `${d.opener}: Tab left the dialog for ${JSON.stringify(outside)}`)
          await axeClean(page, `${d.opener} dialog`)
          await page.keyboard.press('Escape')
        } else {
          // A click on the dialog's own text ahead of its first control (a
          // heading, the top padding) leaves the focus on the body (on a
          // <dialog>, on the dialog itself), from where the browser would
          // walk on to the title bar's buttons.
          for (const key of ['Shift+Tab', 'Tab']) {
            await dialog.click({ position: { x: 6, y: 6 } })
            await page.keyboard.press(key)
            expect(await dialog.evaluate((el) => el.contains(document.activeElement)), `${d.opener}: ${key} from the body went to ${await focusedElement(page)}`)
          }
          // The window's own buttons answer while it is open, and Tab from
          // there goes back into the dialog.
          const minimised = await windowCalls('minimize')
          await page.getByRole('button', { name: 'Minimizar' }).click()
          await until(page, (n) => window.__fake.callsOf('plugin:window|minimize').length === n + 1, minimised, `${d.opener}: minimise reached the window`)
          expect(await dialog.isVisible(), `${d.opener}: the dialog stays open`)
          await page.keyboard.press('Tab')
          expect(await dialog.evaluate((el) => el.contains(document.activeElement)), `${d.opener}: Tab from the title bar went to ${await focusedElement(page)}`)
          await dialog.getByRole('button', { name: d.close, exact: true }).click()
        }
        await dialog.waitFor({ state: 'detached' })
        await until(page, () => document.activeElement !== document.body, null, `${d.opener}: the focus comes back after ${how}`)
        expect(await opener.evaluate((el) => el === document.activeElement), `${d.opener}: the focus is back on its opener after ${how}, not on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`)
        expect(!(await inert('.skip-link')) && !(await inert('#bancada-principal')), `${d.opener}: the workbench is usable again`)
      }
    }
    expect((await windowCalls('set_fullscreen')) === 0, 'Escape with a dialog open left fullscreen')
    await page.keyboard.press('Escape')
    await until(page, () => window.__fake.callsOf('plugin:window|set_fullscreen').length === 1, null, 'Escape without a dialog leaves fullscreen')
    expect(await skip.evaluate((a) => a.closest('[inert]') === null), 'the skip link is back once the dialogs are closed')
  })
}

// The session drops to reconnecting, as a failed check when the window
// takes the focus makes it; answers the card once it shows.
async function showReconnecting(page) {
  const card = page.getByRole('alertdialog', { name: 'Reconectando ao Zuriz' })
  await page.evaluate((u) => {
    window.__fake.reply('auth_status', { value: { status: 'reconnecting', user: u, error: 'NETWORK' } })
    window.dispatchEvent(new Event('focus'))
  }, user)
  await card.waitFor()
  return card
}

// Ends the card by its "Tentar novamente". The card checks again by itself on
// a timer, and a check that found the session back would end it before the
// click; so the session comes back only with the click, which the card sees
// before its button does.
async function retryReconnecting(page, card) {
  await card.evaluate((el, u) => el.addEventListener('click', () =>
    window.__fake.reply('auth_status', { value: { status: 'ready', user: u, error: null } }), { capture: true, once: true }), user)
  await card.getByRole('button', { name: 'Tentar novamente' }).click()
  await card.waitFor({ state: 'detached' })
}

// Whether the browser's own accessibility tree holds a dialog of this name
// (an inert one is left out of it).
async function dialogInTree(page, name) {
  const cdp = await page.context().newCDPSession(page)
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree')
    return nodes.some((n) => !n.ignored && n.role?.value === 'dialog' && n.name?.value === name)
  } finally {
    await cdp.detach()
  }
}

scenario('a dialog opened over another holds the keys and the accessibility tree until it closes, and each Escape closes one', async ({ page, open }) => {
  await fakeBench(page, 'dark', { ...answers, serial_ports: [], 'analyze:analyzeUart': uartAnalysis })
  await openAt(page, open, '/uart', 'Leitor UART')
  await reachUartReading(page)
  const opener = page.getByRole('button', { name: 'Exportar leitura', exact: true })
  await opener.click()
  const exportDialog = page.locator('[role=dialog][aria-labelledby="exportar-titulo"]')
  const titleField = exportDialog.getByLabel('Título da leitura')
  await until(page, () => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-labelledby') === 'exportar-titulo', null, 'the focus goes into the export')
  await page.keyboard.press('Control+k')
  const search = page.getByRole('dialog', { name: 'Buscar ações' })
  await search.waitFor()
  await until(page, () => document.activeElement?.id === 'busca-area', null, 'the focus goes into the search')

  const exportInert = () => exportDialog.evaluate((el) => el.closest('[inert]') !== null)
  expect(await exportInert(), 'the export under the search is inert')
  expect(!(await dialogInTree(page, 'Exportar leitura UART')) && (await dialogInTree(page, 'Buscar ações')), 'only the search is in the accessibility tree')
  await axeClean(page, 'the search over the export')
  // From the search's own padding, both ways, the keys stay in the search.
  for (const key of ['Shift+Tab', 'Tab']) {
    await search.click({ position: { x: 6, y: 6 } })
    await page.keyboard.press(key)
    expect(await search.evaluate((el) => el.contains(document.activeElement)), `${key} from the search's padding went to ${await focusedElement(page)}`)
  }

  // One Escape closes the search alone; the export is live again and the
  // focus goes back to where the search was opened from.
  await page.keyboard.press('Escape')
  await until(page, () => !document.querySelector('.search-dialog') || !document.getElementById('exportar-titulo'), null, 'Escape closes a dialog')
  expect((await search.count()) === 0 && (await exportDialog.isVisible()), 'Escape closes the search alone, the export stays open')
  expect(!(await exportInert()) && (await dialogInTree(page, 'Exportar leitura UART')), 'the export is back in reach and in the accessibility tree')
  await until(page, () => document.activeElement !== document.body, null, 'the focus comes back after the search')
  expect(await titleField.evaluate((el) => el === document.activeElement), `the focus is back in the export, not on ${await focusedElement(page)}`)
  expect(await page.locator('#bancada-principal').evaluate((el) => el.closest('[inert]') !== null), 'the workbench stays inert under the export')

  await page.keyboard.press('Escape')
  await exportDialog.waitFor({ state: 'detached' })
  await until(page, () => document.activeElement !== document.body, null, 'the focus comes back after the export')
  expect(await opener.evaluate((el) => el === document.activeElement), `the focus is back on its opener, not on ${await focusedElement(page)}`)
  expect(!(await page.locator('#bancada-principal').evaluate((el) => el.closest('[inert]') !== null)), 'the workbench is usable again')
})

// The search opened over a dialog, and the control that should take the
// focus back put away meanwhile: the focus goes to the newest dialog still
// open, else to the main region's heading, never to the body, where nothing
// shows it. Over a service page the search does not open at all: the
// window's own view of the page lies over the box where it would show.
const inExport = () => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-labelledby') === 'exportar-titulo'
const lostOpeners = [
  {
    name: 'the address changes the screen under the search over the export, then Escape',
    under: 'export',
    act: async (page) => {
      await page.evaluate(() => (location.hash = '/ajuda'))
      await until(page, () => document.querySelector('#bancada-principal h1')?.textContent === 'Ajuda e suporte' && !document.getElementById('exportar-titulo'), null, 'help shows without the export')
      await page.keyboard.press('Escape')
    },
    where: 'the help heading', focused: () => document.activeElement === document.querySelector('#bancada-principal h1') && document.activeElement.textContent === 'Ajuda e suporte',
  },
  {
    name: 'the reconnecting card closes the search over the export, which stays',
    under: 'export',
    act: async (page) => {
      await retryReconnecting(page, await showReconnecting(page))
    },
    where: 'the export', focused: inExport,
  },
  {
    name: 'the service page closes from inside after Ctrl+K, then Escape',
    under: 'service',
    act: async (page) => {
      const panel = (await requests(page, 'iphone_service')).find((r) => r.command.action === 'open').command.panel
      await page.evaluate((p) => window.__fake.emit('iphone-service-dismiss', p), panel)
      await page.locator('dialog.service-view').waitFor({ state: 'detached' })
      // Whatever Ctrl+K did was drawn before the dismissal was.
      expect((await page.getByRole('dialog', { name: 'Buscar ações' }).count()) === 0, 'the search opened under the service page')
      await page.keyboard.press('Escape')
    },
    where: 'its opener', focused: () => document.activeElement?.textContent?.trim() === 'Consultar aparelho',
  },
]

for (const c of lostOpeners) {
  scenario(`the focus never falls to the body: ${c.name}`, async ({ page, open }) => {
    await fakeBench(page, 'dark', { ...answers, serial_ports: [], 'analyze:analyzeUart': uartAnalysis })
    if (c.under === 'export') {
      await openAt(page, open, '/uart', 'Leitor UART')
      await reachUartReading(page)
      await page.getByRole('button', { name: 'Exportar leitura', exact: true }).click()
      await until(page, inExport, null, 'the focus goes into the export')
    } else {
      await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
      await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
      await page.getByRole('button', { name: 'Consultar aparelho' }).click()
      await until(page, () => document.activeElement?.textContent?.trim() === 'Voltar', null, 'the focus goes to "Voltar"')
      await until(page, () => window.__fake.callsOf('workspace_request').some((r) => r.args.request.command?.action === 'open'), null, 'the page opened')
    }
    await page.keyboard.press('Control+k')
    if (c.under === 'export') await until(page, () => document.activeElement?.id === 'busca-area', null, 'the focus goes into the search')
    await c.act(page)
    await until(page, () => document.activeElement !== document.body, null, `the focus goes somewhere, not to the body, after ${c.name}`)
    expect(await page.evaluate(c.focused), `the focus is on ${c.where}, not on ${await focusedElement(page)}`)
  })
}

// A service page that failed to open leaves no view of the window over its
// dialog, only the dialog's sentence and "Tentar novamente": the search opens
// over it at once, as once a page is closed; a new try holds the search back
// again while the page opens.
scenario('the search opens over a service page that failed to open, and not while it opens again', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  await page.evaluate(() => {
    const answer = window.__fake.replies.workspace_request
    let opens = 0
    window.__fake.replies.workspace_request = (args) =>
      args.request.command?.action !== 'open' ? answer(args) : opens++ === 0 ? { reject: 'recusado' } : { later: true }
  })
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  const dialog = page.getByRole('dialog', { name: /Consultar IMEI/ })
  const retry = dialog.getByRole('button', { name: 'Tentar novamente' })
  await retry.waitFor()
  const back = dialog.getByRole('button', { name: 'Voltar' })
  expect(await back.evaluate((el) => el === document.activeElement), `the focus stays on "Voltar", not on ${await focusedElement(page)}`)

  const search = page.getByRole('dialog', { name: 'Buscar ações' })
  await page.keyboard.press('Control+k')
  await search.waitFor()
  await page.keyboard.press('Escape')
  await search.waitFor({ state: 'detached' })
  await until(page, () => document.activeElement !== document.body, null, 'the focus comes back after the search')
  expect(await back.evaluate((el) => el === document.activeElement), `the focus is back on "Voltar", not on ${await focusedElement(page)}`)

  await retry.click()
  await until(page, () => window.__fake.pending.some((p) => p.command === 'workspace_request'), null, 'the page opens again')
  await page.keyboard.press('Control+k')
  // Whatever Ctrl+K did was drawn before the key's press returned.
  expect((await search.count()) === 0, 'the search opened over a page that is opening')
})

// The window draws a service page's own view above the pages, over the box
// where the reconnecting card shows: while the card is up, the page asks for
// a top past the window's bottom edge, and the card is what the technician
// sees and what has the focus; once it goes, the page is placed back where it
// was, the same page (neither closed nor opened again), and the focus goes
// back to where it was.
scenario('the reconnecting card over a service page moves the page out of sight, and back when it goes', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  await until(page, () => document.activeElement?.textContent?.trim() === 'Voltar', null, 'the focus goes to "Voltar"')
  const placed = () => {
    const body = document.querySelector('.service-body')?.getBoundingClientRect()
    const sent = window.__fake.callsOf('workspace_request').map((c) => c.args.request.command)
    return body && sent.filter((c) => c?.action === 'resize').at(-1)?.top === Math.round(body.top)
  }
  await until(page, placed, null, 'the page is placed under the dialog header')
  const commands = async () => (await requests(page, 'iphone_service')).map((r) => r.command)
  const before = await commands()
  const where = before.findLast((c) => c.action === 'resize').top
  // Neither "Voltar" nor the heading, where the focus would go anyway if the
  // card lost where it was.
  const browser = page.getByRole('dialog', { name: /Consultar IMEI/ }).getByRole('button', { name: 'Abrir no navegador' })
  await browser.focus()

  const card = await showReconnecting(page)
  const outOfSight = 0xffffffff
  await until(page, (top) => window.__fake.callsOf('workspace_request').some((c) => c.args.request.command?.top === top),
    outOfSight, 'the page asks for its view out of sight')
  await until(page, () => document.activeElement?.id === 'recovery-title', null, 'the focus goes to the card')
  expect(await card.isVisible(), 'the card shows')
  await axeClean(page, 'the reconnecting card over a service page')

  await retryReconnecting(page, card)
  await until(page, placed, null, 'the page is placed back under the dialog header')
  const during = (await commands()).slice(before.length)
  expect(during.every((c) => c.action === 'resize') && during.at(-1).top === where,
    `the same page moved out of sight and back to ${where}: ${JSON.stringify(during)}`)
  await until(page, () => document.activeElement !== document.body, null, 'the focus comes back after the card')
  expect(await browser.evaluate((el) => el === document.activeElement), `the focus is back on "Abrir no navegador", not on ${await focusedElement(page)}`)
})

// The page sends its bounds again when the window changes size; while the
// reconnecting card is up that must keep its view out of sight, not put it
// back over the card.
scenario('a window resize under the reconnecting card keeps the service page out of sight', async ({ page, open }) => {
  await fakeBench(page, 'dark', answers)
  await openAt(page, open, '/iphone-panic', 'Panic Full iPhone')
  await iphoneTab(page, 'Ferramentas', 'Ferramentas do iPhone')
  await page.getByRole('button', { name: 'Consultar aparelho' }).click()
  // How many resize requests the page has sent, and the tops of those from `from` on.
  const sent = () => window.__fake.callsOf('workspace_request').filter((c) => c.args.request.command?.action === 'resize').length
  const tops = (from) => window.__fake.callsOf('workspace_request').map((c) => c.args.request.command)
    .filter((c) => c?.action === 'resize').slice(from).map((c) => c.top)
  await until(page, sent, null, 'the page is placed')
  const card = await showReconnecting(page)
  const outOfSight = 0xffffffff
  await until(page, (top) => window.__fake.callsOf('workspace_request').at(-1)?.args.request.command?.top === top, outOfSight,
    'the page asks for its view out of sight')
  const asked = await page.evaluate(sent)
  const { width, height } = page.viewportSize()
  await page.setViewportSize({ width: width - 100, height: height - 80 })
  await until(page, (n) => window.__fake.callsOf('workspace_request').filter((c) => c.args.request.command?.action === 'resize').length > n,
    asked, 'the page sends its bounds again after the resize')
  const after = await page.evaluate(tops, asked)
  expect(after.every((top) => top === outOfSight), `a resize under the card asked for ${JSON.stringify(after)}`)
  expect(await card.isVisible(), 'the card still shows')
  await page.setViewportSize({ width, height })
})

scenario('a dialog open when its screen is put away is closed, and does not come back with the screen', async ({ page, open }) => {
  await fakeBench(page, 'dark', { ...answers, serial_ports: [], 'analyze:analyzeUart': uartAnalysis })
  await openAt(page, open, '/uart', 'Leitor UART')
  await reachUartReading(page)
  await page.getByRole('button', { name: 'Exportar leitura', exact: true }).click()
  const exportDialog = page.locator('[role=dialog][aria-labelledby="exportar-titulo"]')
  await until(page, () => document.activeElement?.closest('[role=dialog]') != null, null, 'the focus goes into the export')
  const workbenchInert = () => page.locator('#bancada-principal').evaluate((el) => el.closest('[inert]') !== null)
  await page.keyboard.press('F1')
  await page.getByRole('heading', { name: 'Ajuda e suporte', level: 1 }).waitFor()
  expect((await exportDialog.count()) === 0 && !(await workbenchInert()), 'help shows without the export over a usable workbench')
  await page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name: 'Leitor UART' }).click()
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
  expect(await page.getByText('2 linhas · rolagem contínua').isVisible(), 'the screen came back as it was left')
  expect((await exportDialog.count()) === 0 && !(await workbenchInert()), 'the screen comes back without the export')
})

scenario('"Colar log" takes the focus to the paste field', async ({ page, open }) => {
  await fakeBench(page, 'dark', { ...answers, serial_ports: [] })
  await openAt(page, open, '/uart', 'Leitor UART')
  await page.getByRole('button', { name: 'Colar log' }).click()
  expect(await page.evaluate(() => document.activeElement === document.querySelector('textarea') && document.activeElement.closest('.paste') !== null), 'the paste field has the focus')
})
