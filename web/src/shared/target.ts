// A phone as the device lists name it: the rows of `android_devices` and
// `iphone_devices`, sent back unchanged as the target of every device request.
export interface Target {
  serial: string
  transport: string
  transport_id: number | null
  label: string
  state: string
}
