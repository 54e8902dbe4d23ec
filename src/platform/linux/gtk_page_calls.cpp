/*
 * Receives a page's script-message calls. on_invoke checks the message's shape, builds an Invoke
 * from its command, its body and an InvokeReply, and hands it to the invoke handler. That handler
 * may answer from any thread. PendingReply holds the WebKit reply and the script context, and
 * posts every use and the final release to the loop thread.
 */
#include "platform/linux/gtk_shell_impl.h"

#include "platform/linux/page_bridge.h"

namespace vade::gtk {

namespace {

// A script-message reply handed to other threads: every WebKit object in it
// is touched, and finally released, on the loop thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    // The last owner may let go on a pool thread, so the unref calls are posted to the loop rather
    // than made here.
    ~PendingReply() {
        auto* r = reply;
        auto* c = context;
        post_to_loop([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
};

} // namespace

gboolean GtkShell::Impl::on_invoke(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string label = window_of(G_OBJECT(content));
    Window* w = impl->find_window(label);
    char* text = jsc_value_to_json(value, 0);
    auto message = parse_json(text ? text : "");
    g_free(text);
    // A call needs an object with a string "command" and a known window; anything else is refused
    // at once.
    if (!w || !message || !message->is_object() || !message->contains("command") ||
        !(*message)["command"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
    }
    InvokeBody body = json::object();
    // "bytes" takes precedence over "args": each entry must be an unsigned integer up to 255, so
    // [0, 255] passes while [256] or [-1] is refused.
    if (auto b = message->find("bytes"); b != message->end()) {
        std::vector<std::uint8_t> bytes;
        if (!b->is_array()) {
            webkit_script_message_reply_return_error_message(reply, "malformed call");
            return TRUE;
        }
        for (auto& v : *b) {
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
                webkit_script_message_reply_return_error_message(reply, "malformed call");
                return TRUE;
            }
            bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
        }
        body = std::move(bytes);
    } else if (auto a = message->find("args"); a != message->end()) {
        body = std::move(*a);
    }

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    InvokeReply answer([pending](bool ok, std::string json_text) {
        // The page parses both parts; nothing is pasted into script text.
        std::string envelope = dump_json(json::array({ok, std::move(json_text)}));
        post_to_loop([pending, envelope = std::move(envelope)] {
            JSCValue* v = jsc_value_new_string(pending->context, envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
        });
    });
    Invoke call{(*message)["command"].get<std::string>(), std::move(body), label, label,
                is_app_uri(webkit_web_view_get_uri(w->view)), answer};
    if (impl->watcher) impl->watcher->invoked(label, call.command);
    if (impl->invoke_handler)
        impl->invoke_handler(std::move(call));
    else
        answer.reject_text("Command " + call.command + " not found");
    // Returning TRUE tells WebKit the reply is handled here, now or later through the posted
    // answer.
    return TRUE;
}

} // namespace vade::gtk
