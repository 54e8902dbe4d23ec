// A technician signed in on the fake bridge: the answers a page needs to
// reach its home screen, shared by the browser scenarios and the benchmarks.
export const user = { id: '0f8fad5b-d9cb-469f-a165-70867728950e', name: 'Ana', email: 'ana@oficina.com.br' }

export function settingsFor(theme = 'dark') {
  return {
    theme, compact: false, large_text: false, auto_open: false, notify_complete: false,
    workshop: '', contact: '', technician: '', adb_dir: '', iphone_dir: '',
  }
}

// Every workspace request is answered with the settings unless `extra`
// replaces it.
export function signedInReplies(theme = 'dark', extra = {}) {
  return {
    auth_status: { value: { status: 'ready', user, error: null } },
    desktop_ready: { value: null },
    desktop_bootstrap: { value: { version: '1.4.2', platform: 'linux' } },
    workspace_request: { value: settingsFor(theme) },
    workspace_stop: { value: null },
    'plugin:window|is_maximized': { value: false },
    'plugin:window|is_fullscreen': { value: false },
    ...extra,
  }
}
