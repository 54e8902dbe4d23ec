// A stand-in for the desktop shell's page bridge, for tests only: it answers
// commands from a table that the test sets and changes, records every call,
// and delivers events on request. Loaded as a plain script before the page's
// own scripts (or imported by unit tests).
//
// Setup (globalThis.__fakeSetup, read once when this script runs):
//   { label: 'main', replies: { command: reply } }
// A reply is {value} to resolve, {reject} to reject, {hang: true} to never
// answer, {later: true} to wait in `pending` until the test settles it, or
// {sequence: [reply, ...]} to give the next one at each call (the last stays).
;(function () {
  const g = globalThis
  const fake = {
    label: 'main',
    replies: {},
    calls: [],
    pending: [],
    callbacks: new Map(),
    listeners: [],
    nextId: 1,
    reply(command, reply) {
      this.replies[command] = reply
    },
    emit(event, payload) {
      for (const l of this.listeners) if (l.event === event) this.callbacks.get(l.handler)?.({ event, id: l.id, payload })
    },
    callsOf(command) {
      return this.calls.filter((c) => c.command === command)
    },
    install(setup) {
      this.label = (setup && setup.label) || 'main'
      this.replies = Object.assign({}, setup && setup.replies)
      this.calls = []
      this.pending = []
      this.listeners = []
      this.callbacks = new Map()
      g.isVade = true
      g.__VADE_INTERNALS__ = internals
    },
    uninstall() {
      delete g.isVade
      delete g.__VADE_INTERNALS__
    },
  }
  const internals = {
    metadata: { currentWindow: { get label() { return fake.label } } },
    transformCallback(fn) {
      const id = fake.nextId++
      fake.callbacks.set(id, fn)
      return id
    },
    invoke(command, args) {
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) })
      if (command === 'plugin:event|listen') {
        const id = fake.nextId++
        fake.listeners.push({ event: args.event, handler: args.handler, id })
        return Promise.resolve(id)
      }
      if (command === 'plugin:event|unlisten') {
        fake.listeners = fake.listeners.filter((l) => l.id !== args.eventId)
        return Promise.resolve(null)
      }
      let reply = fake.replies[command]
      if (typeof reply === 'function') reply = reply(args)
      if (reply && reply.sequence) reply = reply.sequence.length > 1 ? reply.sequence.shift() : reply.sequence[0]
      if (reply === undefined) return Promise.reject(`Command ${command} not found`)
      if (reply.hang) return new Promise(() => {})
      if (reply.later) return new Promise((resolve, reject) => fake.pending.push({ command, resolve, reject }))
      if ('reject' in reply) return Promise.reject(reply.reject)
      return Promise.resolve(JSON.parse(JSON.stringify(reply.value === undefined ? null : reply.value)))
    },
  }
  g.__fake = fake
  if (g.__fakeSetup) fake.install(g.__fakeSetup)
})()
