#include "platform/linux/page_bridge.h"

#include "base/json.h"

namespace vade::gtk {

namespace {

// window.__VADE_DESKTOP__: present only inside the desktop shell.
// window.__VADE__ = {
//   label,                                   the window's label
//   invoke(command, args) -> Promise,        resolves with the reply's JSON value,
//                                            rejects with the error's JSON value
//   listen(event, handler) -> Promise<unlisten function>,
//   window: { minimize, toggleMaximize, isMaximized, isFullscreen,
//             setFullscreen(bool), close, startDragging }
// }
// A Uint8Array or ArrayBuffer argument travels as a bytes payload.
constexpr std::string_view bridge_body = R"JS(
(() => {
  'use strict';
  const post = window.webkit.messageHandlers.%CHANNEL%;
  const handlers = new Map();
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
  const emit = (name, payload) => {
    const value = JSON.parse(payload);
    for (const [, entry] of handlers) {
      if (entry.event === name) {
        try { entry.handler({ event: name, id: entry.id, payload: value }); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
  };
  const listen = (event, handler) => {
    const id = next++;
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(() => {
      handlers.set(id, { event: String(event), id, handler });
      return () => {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
      };
    });
  };
  const windowCommand = (name) => (args) => invoke('plugin:window|' + name, args === undefined ? {} : args);
  const bridge = Object.freeze({
    label: LABEL,
    invoke,
    listen,
    window: Object.freeze({
      minimize: windowCommand('minimize'),
      toggleMaximize: windowCommand('toggle_maximize'),
      isMaximized: windowCommand('is_maximized'),
      isFullscreen: windowCommand('is_fullscreen'),
      setFullscreen: (value) => invoke('plugin:window|set_fullscreen', { value: Boolean(value) }),
      close: windowCommand('close'),
      startDragging: windowCommand('start_dragging'),
    }),
  });
  Object.defineProperty(window, '%EMIT%', { value: emit });
  Object.defineProperty(window, '__VADE__', { value: bridge });
  Object.defineProperty(window, '__VADE_DESKTOP__', { value: true });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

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
