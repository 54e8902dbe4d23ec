// The workbench on the fake bridge with answers by operation: each entry of
// `answers` is the value an operation replies, or, for the operations named
// in `rules` below, the table that rule reads.
import { settingsFor, signedInReplies, user } from './signed-in.mjs'

export { user }

export async function fakeBench(page, theme, answers) {
  await page.addInitScript(
    ({ base, settings, answers }) => {
      window.__fakeSetup = {
        label: 'main',
        replies: {
          ...base,
          workspace_request: ({ request: r }) => {
            if (r.operation === 'settings_get') return { value: settings }
            // By package: an app action's answer, {reject: text} to refuse it.
            if (r.operation === 'android_app_action') return answers.android_app_action?.[r.package] ?? { value: { message: 'ok' } }
            // By id: the stored records a search reads.
            if (r.operation === 'record_get') return { value: answers.record_get?.[r.id] ?? null }
            if (r.operation === 'analyze') return { value: answers[`analyze:${r.method}`] ?? null }
            return { value: answers[r.operation] ?? null }
          },
        },
      }
    },
    { base: signedInReplies(theme), settings: settingsFor(theme), answers },
  )
}

// The workspace requests sent so far, optionally only those of one operation.
export async function requests(page, operation) {
  const all = await page.evaluate(() => window.__fake.callsOf('workspace_request').map((c) => c.args.request))
  return operation ? all.filter((r) => r.operation === operation) : all
}

export async function openAt(page, open, path, heading) {
  await open(null, { path: `/#${path}` })
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor()
}

export async function iphoneTab(page, name, heading) {
  await page.getByRole('tablist', { name: 'Áreas do iPhone' }).getByRole('tab', { name, exact: true }).click()
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor()
}

// The workbench and the title bar in one theme, as the settings would set them.
export async function setTheme(page, theme) {
  await page.evaluate((t) => {
    document.querySelector('.workbench').dataset.theme = t
    const bar = document.querySelector('.titlebar')
    if (bar) bar.dataset.theme = t
  }, theme)
}

export const sizes = [
  [1280, 800],
  [1920, 1080],
]
