export interface FakeReply {
  value?: unknown
  reject?: unknown
  hang?: boolean
  later?: boolean
  sequence?: FakeReply[]
}
export interface FakeBridge {
  label: string
  calls: Array<{ command: string; args: Record<string, unknown> }>
  pending: Array<{ command: string; resolve(value: unknown): void; reject(reason: unknown): void }>
  reply(command: string, reply: FakeReply | ((args: Record<string, unknown>) => FakeReply)): void
  emit(event: string, payload: unknown): void
  callsOf(command: string): Array<{ command: string; args: Record<string, unknown> }>
  install(setup?: { label?: string; replies?: Record<string, FakeReply> }): void
  uninstall(): void
}
declare global {
  // eslint-disable-next-line no-var
  var __fake: FakeBridge
}
