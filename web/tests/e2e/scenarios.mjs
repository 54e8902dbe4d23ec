import { expect, scenario, until } from './harness.mjs'
import { settingsFor, signedInReplies, user } from './signed-in.mjs'

const settings = settingsFor()
const bench = signedInReplies()

const text = (page, selector) => page.locator(selector).innerText()
const calls = (page, command) => page.evaluate((c) => window.__fake.callsOf(c), command)

scenario('a ready status shows the workbench frame', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  expect((await text(page, '.titlebar')).includes('Zuriz Vade'), 'title bar shown')
  expect(await page.locator('nav[aria-label="Bancada"]').isVisible(), 'navigation shown')
  const requests = await calls(page, 'workspace_request')
  expect(JSON.stringify(requests[0].args) === '{"request":{"operation":"settings_get"}}', 'settings loaded first')
  expect((await calls(page, 'desktop_ready')).length === 1, 'desktop_ready sent once')
  expect((await page.locator('.bench-icon.solid').count()) > 0, 'solid icons inside the workbench')
  await page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name: 'Android' }).click()
  await page.getByRole('heading', { name: 'Android', level: 1 }).waitFor()
  expect((await page.evaluate(() => location.hash)) === '#/android', 'navigated by the fragment')
  expect((await text(page, '#bancada-trilha')).includes('Início / Android'), 'trail names the screen')
})

scenario('an invalid status reply shows the sign-in page with its notice', async ({ page, open }) => {
  await open({ label: 'main', replies: { ...bench, auth_status: { value: { status: 'ready', user: null, error: null } } } })
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
  const notice = page.getByRole('alert')
  await notice.getByText('A resposta do Zuriz não pôde ser validada. Inicie o acesso novamente.').waitFor()
  expect((await notice.getByRole('heading').innerText()) === 'Não foi possível concluir o acesso', 'failure heading')
  expect(await notice.getByRole('button', { name: 'Sair e trocar de conta' }).isVisible(), 'change of account offered')
  expect(await page.getByRole('button', { name: 'Tentar novamente' }).isEnabled(), 'retry offered')
  expect((await page.locator('#bancada-principal').count()) === 0, 'no workbench')
  await page.getByText('v1.4.2').waitFor()
})

scenario('sign-in sends the remember choice and shows the pending step', async ({ page, open }) => {
  await open({
    label: 'main',
    replies: {
      ...bench,
      auth_status: { value: { status: 'signed_out', user: null, error: 'CANCELLED' } },
      auth_start: { value: { status: 'pending', user: null, error: null } },
    },
  })
  await page.getByRole('heading', { name: 'Sua sessão' }).waitFor()
  expect(await page.getByRole('checkbox', { name: 'Manter conectado neste computador' }).isVisible(), 'remember offered')
  await page.getByRole('button', { name: 'Entrar com Zuriz' }).click()
  await page.getByRole('heading', { name: 'Continue no navegador.' }).waitFor()
  const start = await calls(page, 'auth_start')
  expect(JSON.stringify(start[0].args) === '{"remember":false}', `remember sent unchanged: ${JSON.stringify(start)}`)
  await page.getByRole('button', { name: 'Abrir navegador novamente' }).waitFor()
  await page.getByRole('button', { name: 'Cancelar acesso' }).waitFor()
})

scenario('a rejected status check after 15 s shows the reconnecting card over the kept workbench', async ({ page, open }) => {
  await open({ label: 'main', replies: bench }, { clock: true })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.getByRole('navigation', { name: 'Bancada' }).getByRole('button', { name: 'Leitor UART' }).click()
  await page.getByRole('heading', { name: 'Leitor UART', level: 1 }).waitFor()
  await page.evaluate(() => window.__fake.reply('auth_status', { reject: 'offline' }))
  await page.clock.runFor(15_000)
  const card = page.getByRole('alertdialog', { name: 'Reconectando ao Zuriz' })
  await card.waitFor()
  await card
    .getByText('A comunicação com o Zuriz foi interrompida. Estamos tentando reconectar. Sua página foi preservada; novas operações ficam indisponíveis até validar o acesso.')
    .waitFor()
  expect(await page.locator('div.workbench').evaluate((el) => el.inert === true), 'workbench inert')
  expect((await page.locator('.screen h1').innerText()) === 'Leitor UART', 'screen kept')
  expect((await page.evaluate(() => document.activeElement?.id)) === 'recovery-title', 'focus on the card heading')
  expect((await calls(page, 'workspace_stop')).length === 0, 'no stop while reconnecting')
  await page.evaluate((u) => window.__fake.reply('auth_status', u), bench.auth_status)
  await page.clock.runFor(2_000)
  await card.waitFor({ state: 'detached' })
  expect(await page.locator('div.workbench').evaluate((el) => el.inert === false), 'workbench usable again')
  await until(page, () => document.activeElement?.textContent === 'Leitor UART', undefined, 'focus back on the screen heading')
})

scenario('the update splash follows the update phases and hands over', async ({ page, open }) => {
  const p = (phase, downloaded = 0, total = 0) => ({ value: { phase, downloaded, total } })
  await open(
    {
      label: 'updater',
      replies: {
        ...bench,
        auth_status: { value: { status: 'signed_out', user: null, error: null } },
        update_start: { value: null },
        update_status: { later: true },
      },
    },
    { clock: true },
  )
  const status = page.locator('.splash-status')
  await status.getByText('Preparando sua bancada.').waitFor()
  const answer = async (reply) => {
    await until(page, () => window.__fake.pending.length > 0, undefined, 'a status poll')
    await page.evaluate((r) => window.__fake.pending.shift().resolve(r.value), reply)
  }
  await answer(p('downloading', 524_288, 1_048_576))
  await status.getByText('Uma nova versão está chegando.').waitFor()
  await status.getByText('Baixando a atualização. O Zuriz Vade abrirá automaticamente.').waitFor()
  await status.getByText('50%').waitFor()
  await status.getByText('0,5 de 1 MB').waitFor()
  expect(await page.getByRole('progressbar', { name: 'Progresso da atualização' }).isVisible(), 'meter shown')
  await page.clock.runFor(150)
  await answer(p('verifying'))
  await status.getByText('Tudo conferido antes de abrir.').waitFor()
  await page.clock.runFor(150)
  await answer(p('verifying', 10, 10))
  await status.getByText('Não foi possível abrir o Vade.').waitFor()
  await status.getByText('Não foi possível concluir a inicialização. Tente novamente.').waitFor()
  await page.getByRole('button', { name: 'Tentar novamente' }).click()
  expect((await calls(page, 'update_start')).length === 2, 'retry starts again')
  await answer(p('local_ready'))
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
  expect((await calls(page, 'desktop_ready')).length === 1, 'application frame started after the splash')
})

scenario('Ctrl+K search finds screens without folding accents', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.keyboard.press('Control+k')
  const dialog = page.getByRole('dialog', { name: 'Buscar ações' })
  await dialog.waitFor()
  const input = dialog.getByRole('searchbox', { name: 'Buscar área' })
  expect(await input.evaluate((el) => el === document.activeElement), 'query focused')
  const results = dialog.getByRole('region', { name: 'Resultados da busca' }).getByRole('button')
  await input.fill('configurações')
  expect((await results.allInnerTexts()).join('|') === 'Configurações', 'accented query finds the screen')
  await input.fill('configuracoes')
  expect((await results.count()) === 0, 'unaccented query finds nothing')
  await input.fill('IPHONE')
  await results.first().click()
  await page.getByRole('heading', { name: 'iPhone', level: 1 }).waitFor()
  await page.keyboard.press('Control+K')
  await dialog.waitFor()
  const recents = dialog.getByRole('region', { name: 'Recentes' }).getByRole('button')
  expect((await recents.allInnerTexts()).join('|') === 'iPhone', 'recent target listed')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  await page.keyboard.press('F1')
  await page.getByRole('heading', { name: 'Ajuda e suporte', level: 1 }).waitFor()
})

scenario('the title bar buttons call the window operations', async ({ page, open }) => {
  await open({ label: 'main', replies: { ...bench, 'plugin:window|minimize': { value: null }, 'plugin:window|toggle_maximize': { value: null }, 'plugin:window|set_fullscreen': { value: null }, 'plugin:window|close': { value: null } } })
  const bar = page.getByRole('toolbar', { name: 'Controles da janela' })
  await bar.waitFor()
  const ops = async () => (await page.evaluate(() => window.__fake.calls)).filter((c) => c.command.startsWith('plugin:window|') && !c.command.includes('|is_')).map((c) => `${c.command.split('|')[1]}:${JSON.stringify(c.args)}`)
  await bar.getByRole('button', { name: 'Minimizar' }).click()
  await bar.getByRole('button', { name: 'Maximizar' }).click()
  await bar.getByRole('button', { name: 'Tela cheia (F11)' }).click()
  await bar.getByRole('button', { name: 'Fechar aplicativo' }).click()
  await until(page, () => window.__fake.calls.some((c) => c.command === 'plugin:window|close'))
  const seen = await ops()
  expect(
    JSON.stringify(seen) ===
      JSON.stringify(['minimize:{"label":"main"}', 'toggle_maximize:{"label":"main"}', 'set_fullscreen:{"label":"main","value":true}', 'close:{"label":"main"}']),
    `window operations: ${JSON.stringify(seen)}`,
  )
  await page.evaluate(() => window.__fake.reply('plugin:window|minimize', { reject: 'no' }))
  await bar.getByRole('button', { name: 'Minimizar' }).click()
  await bar.getByRole('alert').getByText('Não foi possível controlar a janela. Tente novamente.').waitFor()
})

scenario('outside the desktop shell nothing is sent', async ({ page, open }) => {
  await open(null)
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
  await page.getByText('Abra o aplicativo para acessar sua bancada.').waitFor()
  expect(await page.getByRole('button', { name: 'Entrar com Zuriz' }).isDisabled(), 'sign-in disabled')
  expect((await page.locator('.titlebar').count()) === 0, 'no title bar')
  await page.goto(page.url() + '?preview=updater')
  await page.getByText('Prévia visual. Abra o launcher de desenvolvimento para testar uma atualização real.').waitFor()
  await page.getByText('Preparando sua bancada.').waitFor()
  expect((await page.evaluate(() => window.__fake.calls.length)) === 0, 'no command sent')
})

scenario('a completion event of the signed-in user shows its notice for 8 s', async ({ page, open }) => {
  await open({ label: 'main', replies: { ...bench, workspace_request: { value: { ...settings, notify_complete: true } } } }, { clock: true })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await until(page, () => window.__fake.calls.some((c) => c.command === 'plugin:event|listen' && c.args.event === 'workspace-complete'))
  await page.evaluate(() => window.__fake.emit('workspace-complete', { owner: 'someone-else', message: 'Outra bancada.' }))
  await page.evaluate((owner) => window.__fake.emit('workspace-complete', { owner, message: 'Análise concluída.' }), user.id)
  const notice = page.locator('#bancada-principal').getByRole('status')
  await notice.getByText('Análise concluída.').waitFor()
  expect((await notice.count()) === 1, 'one notice only')
  await page.clock.runFor(8_000)
  await notice.waitFor({ state: 'detached' })
})

scenario('signing out from the reconnecting card closes the workbench and stops its work', async ({ page, open }) => {
  await open({ label: 'main', replies: { ...bench, auth_logout: { value: { status: 'signed_out', user: null, error: null } } } }, { clock: true })
  await page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
  await page.evaluate(() => window.__fake.reply('auth_status', { reject: 'offline' }))
  await page.clock.runFor(15_000)
  await page.getByRole('alertdialog', { name: 'Reconectando ao Zuriz' }).getByRole('button', { name: 'Sair da conta' }).click()
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
  await until(page, () => document.activeElement?.id === 'login-title', undefined, 'focus on the sign-in heading')
  expect(JSON.stringify((await calls(page, 'auth_logout'))[0].args) === '{}', 'logout with an empty object')
  expect((await calls(page, 'workspace_stop')).length === 1, 'workspace_stop sent once')
})

scenario('a part of the page that fails to load leaves a message instead of a blank page', async ({ page, open }) => {
  const logged = []
  page.on('console', (m) => logged.push(m.text()))
  await page.route(/\/assets\/main-[^/]*\.js$/, (route) => route.abort())
  await open({ label: 'main', replies: bench })
  await page.locator('#app').getByText('Não foi possível carregar o Zuriz Vade.').waitFor()
  expect(logged.some((l) => l.startsWith('Falha ao carregar o Zuriz Vade.')), `console: ${logged.join(' | ')}`)
  expect((await page.evaluate(() => window.__fake.calls.length)) === 0, 'nothing sent')
})

// ---- the frame as a technician meets it -----------------------------------------

const home = (page) => page.getByRole('heading', { name: 'Sua bancada de diagnóstico', level: 1 }).waitFor()
const nav = (page) => page.getByRole('navigation', { name: 'Bancada' })

scenario('the Android, iPhone and other glyphs on their tiles are white', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await home(page)
  const fills = await page.evaluate(() =>
    ['android', 'iphone', 'uart', 'home'].map((n) => getComputedStyle(document.querySelector(`nav .icon-tile [data-icon="${n}"] .shape`)).fill),
  )
  expect(fills.every((f) => f === 'rgb(255, 255, 255)'), `tile glyphs: ${fills.join(', ')}`)
})

scenario('the search dialog keeps the focus, closes with Escape back to its opener and opens a lone result with Enter', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await home(page)
  const opener = page.getByRole('button', { name: /Buscar ou ir para/ })
  await opener.click()
  const dialog = page.getByRole('dialog', { name: 'Buscar ações' })
  await dialog.waitFor()
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab')
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role=dialog]')), `focus left the dialog after ${i + 1} presses`)
  }
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  expect(await opener.evaluate((el) => el === document.activeElement), 'focus back on the search button')

  await page.keyboard.press('Control+k')
  const input = dialog.getByRole('searchbox', { name: 'Buscar área' })
  await input.fill('oficina')
  await dialog.getByRole('status').getByText('Nenhuma área encontrada.').waitFor()
  await input.fill('perf')
  await input.press('Enter')
  await page.getByRole('heading', { name: 'Perfil', level: 1 }).waitFor()
  await dialog.waitFor({ state: 'detached' })
})

scenario('the collapsed menu keeps the name of its button', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await home(page)
  await page.getByRole('button', { name: 'Menu', exact: true }).click()
  expect(await page.locator('.workbench').evaluate((el) => el.classList.contains('collapsed')), 'collapsed')
  const menu = page.getByRole('button', { name: 'Menu', exact: true })
  expect((await menu.getAttribute('aria-expanded')) === 'false', 'collapsed state announced')
  expect(await page.getByRole('button', { name: 'Ajuda (F1)' }).isVisible(), 'help keeps its name')
})

scenario('at the largest text and icon sizes the sidebar shows every name whole on one line', async ({ page, open }) => {
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.addInitScript((id) => localStorage.setItem('zuriz-vade:personal', JSON.stringify({ [id]: { text: 160, icons: 200 } })), user.id)
  await open({ label: 'main', replies: bench })
  await home(page)
  const cut = await page.evaluate(() => {
    const side = document.querySelector('.sidebar').getBoundingClientRect()
    return [...document.querySelectorAll('.sidebar .label')]
      .filter((el) => {
        const r = el.getBoundingClientRect()
        return el.getClientRects().length !== 1 || r.right > side.right || r.left < side.left
      })
      .map((el) => el.textContent)
  })
  expect(cut.length === 0, `cut or wrapped: ${cut.join(', ')}`)
})

// At the largest sizes the settings allow, on the smallest window they are
// tried on, the sidebar is taller than the window: it scrolls within itself,
// and a wheel anywhere never scrolls the window under the title bar.
for (const theme of ['dark', 'light']) {
  scenario(`at the largest sizes the sidebar scrolls within itself and the window never scrolls (${theme})`, async ({ page, open }) => {
    await page.setViewportSize({ width: 1280, height: 720 })
    await page.addInitScript((id) => localStorage.setItem('zuriz-vade:personal', JSON.stringify({ [id]: { text: 160, icons: 200 } })), user.id)
    await open({ label: 'main', replies: { ...signedInReplies(theme), workspace_request: { value: { ...settingsFor(theme), large_text: true } } } }, { path: '/#/configuracoes' })
    await page.getByRole('heading', { name: 'Configurações', level: 1 }).waitFor()
    const sidebar = page.locator('.sidebar')
    const main = page.locator('#bancada-principal')
    // Each region wheeled to its end, and once more past it, where the
    // window would take the rest of the wheel.
    for (const region of [sidebar, main]) {
      const box = await region.boundingBox()
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
      await page.mouse.wheel(0, 2000)
      await region.evaluate((el) => new Promise((resolve) => {
        const atEnd = () => el.scrollTop + el.clientHeight >= el.scrollHeight - 1
        if (atEnd()) return resolve()
        el.addEventListener('scroll', () => atEnd() && resolve())
      }))
      await page.mouse.wheel(0, 2000)
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    const frame = await page.evaluate(() => ({
      sidebar: [document.querySelector('.sidebar').scrollHeight, document.querySelector('.sidebar').clientHeight],
      page: [document.scrollingElement.scrollHeight, innerHeight],
      scrolled: document.scrollingElement.scrollTop,
      barTop: document.querySelector('.titlebar').getBoundingClientRect().top,
    }))
    expect(frame.sidebar[0] > frame.sidebar[1], `the sidebar is taller than the window here: ${JSON.stringify(frame)}`)
    expect(frame.page[0] <= frame.page[1] && frame.scrolled === 0 && frame.barTop === 0, `the window scrolled: ${JSON.stringify(frame)}`)

    // The last entry, brought back from the top, is whole in the sidebar and answers a click.
    await sidebar.evaluate((el) => el.scrollTo(0, 0))
    const last = sidebar.getByRole('button', { name: /^Ajuda \W*F1/ })
    await last.scrollIntoViewIfNeeded()
    const shown = await last.evaluate((el) => {
      const r = el.getBoundingClientRect()
      const side = el.closest('.sidebar').getBoundingClientRect()
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)
      return { inside: r.top >= side.top && r.bottom <= side.bottom && r.bottom <= innerHeight, hit: el.contains(hit), scrolled: document.scrollingElement.scrollTop }
    })
    expect(shown.inside && shown.hit && shown.scrolled === 0, `the last sidebar entry: ${JSON.stringify(shown)}`)
    await last.click()
    await page.getByRole('heading', { name: 'Ajuda e suporte', level: 1 }).waitFor()
    expect((await page.locator('.titlebar').evaluate((el) => el.getBoundingClientRect().top)) === 0, 'the title bar stays at the top')
  })
}

scenario('the title bar is dark over the dark sign-in page and the dark update splash', async ({ page, open }) => {
  await page.addInitScript(() => localStorage.setItem('zuriz-vade:appearance', 'dark'))
  await open({ label: 'main', replies: { ...bench, auth_status: { value: { status: 'signed_out', user: null, error: null } } } })
  await page.getByRole('heading', { name: 'Acesse sua bancada.' }).waitFor()
  const bar = () => page.locator('.titlebar').evaluate((el) => getComputedStyle(el).backgroundColor)
  expect((await bar()) === 'rgb(3, 8, 18)', `sign-in title bar: ${await bar()}`)
  await open({ label: 'updater', replies: { ...bench, update_start: { value: null }, update_status: { later: true } } })
  await page.locator('.splash-status').waitFor()
  expect((await bar()) === 'rgb(3, 8, 18)', `splash title bar: ${await bar()}`)
})

scenario('the pages declare only the Latin subsets of their font', async ({ page, open }) => {
  await open({ label: 'main', replies: bench })
  await home(page)
  const faces = await page.evaluate(() => [...document.fonts].filter((f) => f.family.includes('Inter')).map((f) => f.unicodeRange))
  expect(faces.length === 2, `Inter faces: ${faces.length}`)
  expect(faces.every((r) => !/U\+0?4[0-9A-F]{2}|U\+1F00|U\+1EA0/i.test(r)), `ranges: ${faces.join(' | ')}`)
})
