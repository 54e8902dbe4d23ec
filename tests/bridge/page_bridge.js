// The page bridge of the test bridge: the same globals the desktop shell
// defines, carried over HTTP to the listener that served the page. Calls are
// POSTs to /__vade/ipc/<command>; events arrive on one Server-Sent Events
// stream per page. The run's token travels in an HttpOnly cookie, so nothing
// here knows it.
;(function () {
  'use strict'
  const label = __VADE_WINDOW_LABEL__
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('')
  const callbacks = new Map()
  let nextCallback = 1

  function transformCallback(fn) {
    const id = nextCallback++
    callbacks.set(id, fn)
    return id
  }

  async function invoke(command, args) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args)
    const response = await fetch('/__vade/ipc/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'content-type': bytes ? 'application/octet-stream' : 'application/json', 'x-vade-page': page },
      body: bytes ? args : JSON.stringify(args === undefined ? {} : args),
      credentials: 'same-origin',
      cache: 'no-store',
    })
    if (!response.ok) throw `the bridge refused ${command}: HTTP ${response.status}`
    const reply = await response.json()
    if ('ok' in reply) return reply.ok
    throw reply.err
  }

  const events = new EventSource('/__vade/events?page=' + page)
  events.onmessage = (e) => {
    const m = JSON.parse(e.data)
    const fn = callbacks.get(m.handler)
    if (fn) fn(m.message)
  }

  Object.defineProperty(globalThis, '__VADE_INTERNALS__', {
    value: Object.freeze({ invoke, transformCallback, metadata: Object.freeze({ currentWindow: Object.freeze({ label }) }) }),
  })
  Object.defineProperty(globalThis, 'isVade', { value: true })
})()
