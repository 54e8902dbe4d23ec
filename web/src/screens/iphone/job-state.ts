// A job's start reply and its events travel apart, and the events may come
// first: the reply is the job's state when it started, while every later
// change arrives as an event. So once an event of the started session is
// held, the reply is older news and is dropped.
export function stateAfterStart<T extends { session_id: string }>(held: T | null, reply: T | null): T | null {
  return held && reply && held.session_id === reply.session_id ? held : reply
}
