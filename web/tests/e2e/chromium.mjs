// Debian's Chromium as the page tests and the first-page measure start it:
// headless with a fresh profile, and none of its own connections to the
// outside (this machine's network refuses them, many at a time).
export const chromiumPath = process.env.VADE_CHROMIUM ?? '/usr/bin/chromium'
export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
