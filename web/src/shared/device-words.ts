// The words a technician reads for how a phone is connected and in what state,
// in place of the device lists' own codes (adb's "device", "unauthorized",
// the iPhone list's "connected", "dfu" ...). The codes stay in the `Target`
// the pages send back; only what is shown changes. A code not known here is
// shown as it came, so a new state still reads as something.

const transports: Readonly<Record<string, string>> = {
  adb: 'ADB',
  fastboot: 'Fastboot',
  iphone: 'USB',
  recovery: 'Recovery',
  dfu: 'DFU',
}

const states: Readonly<Record<string, string>> = {
  device: 'conectado',
  connected: 'conectado',
  unauthorized: 'não autorizado',
  offline: 'sem resposta',
  no_permissions: 'sem permissão de acesso USB',
  unknown: 'estado desconhecido',
  recovery: 'modo Recovery',
  sideload: 'modo Sideload',
  bootloader: 'modo Bootloader',
  dfu: 'modo DFU',
}

export const transportWord = (transport: string) => transports[transport] ?? transport
export const stateWord = (state: string) => states[state] ?? state
