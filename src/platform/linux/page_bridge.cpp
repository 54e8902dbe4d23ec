#include "platform/linux/page_bridge.h"

#include "base/json.h"
#include "base/replace_all.h"

namespace vade::gtk {

namespace {

// globalThis.isVade: present (true) only inside the desktop shell.
// globalThis.__VADE_INTERNALS__ = {
//   invoke(command, args) -> Promise     resolves with the reply's JSON value,
//                                        rejects with the error's JSON value;
//                                        a Uint8Array or ArrayBuffer travels as bytes
//   transformCallback(fn) -> number      keeps fn under an id for event subscriptions
//   metadata: { currentWindow: { label } }
// }
// `plugin:event|listen` {event, handler} answers an event id; each event then
// reaches the kept fn as {event, id, payload}; `plugin:event|unlisten`
// {event, eventId} ends it. Window operations are `plugin:window|<operation>`
// {label[, value]}, the label being the page's own window.
constexpr std::string_view bridge_body = R"JS(
(() => {
  'use strict';
  const post = window.webkit.messageHandlers.%CHANNEL%;
  const callbacks = new Map();
  let next = 1;
  const invoke = (command, args) => {
    const message = { command: String(command) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (args instanceof Uint8Array) message.bytes = Array.from(args);
    else message.args = args === undefined ? {} : args;
    return post.postMessage(message).then((text) => {
      const [ok, body] = JSON.parse(text);
      const value = JSON.parse(body);
      if (ok) return value;
      throw value;
    });
  };
  const transformCallback = (fn) => {
    const id = next++;
    callbacks.set(id, fn);
    return id;
  };
  const emit = (handler, id, name, payload) => {
    const fn = callbacks.get(handler);
    if (fn) fn({ event: name, id, payload: JSON.parse(payload) });
  };
  const internals = Object.freeze({
    invoke,
    transformCallback,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: LABEL }) }),
  });
  Object.defineProperty(window, '%EMIT%', { value: emit });
  Object.defineProperty(window, '__VADE_INTERNALS__', { value: internals });
  Object.defineProperty(window, 'isVade', { value: true });
})();
)JS";

} // namespace

std::string page_bridge_script(std::string_view window_label) {
    std::string script(bridge_body);
    replace_all(script, "%CHANNEL%", bridge_channel);
    replace_all(script, "%EMIT%", bridge_emit_function);
    // The label is data: a JSON string literal, which is also a JavaScript one
    // once U+2028 and U+2029 are escaped.
    std::string label = dump_json(json(std::string(window_label)));
    replace_all(label, "\u2028", "\\u2028");
    replace_all(label, "\u2029", "\\u2029");
    replace_all(script, "LABEL", label);
    return script;
}

} // namespace vade::gtk
