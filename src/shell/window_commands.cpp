/*
 * Turns one page command string into a table lookup and runs the matching operation against the
 * shell. run_shell_command splits the command into plugin and name, scans operations for that
 * pair, wraps the call's body in CommandArgs and hands it to the row's run function. Each run
 * reads its own arguments, checks the label through own_window when it acts on a window, and maps
 * the shell's result to JSON or to a refusal text; the answer goes back through call.reply.
 */
#include "shell/window_commands.h"

#include <algorithm>

#include "shell/command_args.h"

namespace vade {
namespace {

// Stripped by length alone: the first seven characters go whatever they are, and a shorter command
// leaves an empty rest.
constexpr std::string_view plugin_prefix = "plugin:";

using ShellResult = std::expected<json, std::string>;

// A shell call that returns nothing answers JSON null; its error text passes through unchanged as
// the refusal.
ShellResult null_or(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

ShellResult bool_or(const std::expected<bool, std::string>& value) {
    if (!value) return std::unexpected(value.error());
    return json(*value);
}

// The page names its window in `label`; it must be the window that holds the
// calling page, and still be there.
std::expected<std::string, std::string> own_window(const Shell& shell, const CommandArgs& args, const Invoke& call) {
    auto label = args.text("label");
    if (!label) return std::unexpected(std::move(label.error()));
    auto open = shell.windows();
    // Both checks share one refusal text, so a page naming another live window gets the same
    // answer as one naming a closed window.
    if (*label != call.window || std::find(open.begin(), open.end(), *label) == open.end())
        return std::unexpected(std::string(window_not_found));
    return label;
}

// A window operation that takes nothing but the label.
template <class Op>
ShellResult on_own_window(Shell& shell, const CommandArgs& args, const Invoke& call, Op op) {
    auto window = own_window(shell, args, call);
    if (!window) return std::unexpected(std::move(window.error()));
    return op(*window);
}

// One row of the dispatch table; run is a plain function pointer, so every row's lambda must
// capture nothing.
struct Operation {
    std::string_view plugin;
    std::string_view name;   // also the command name in the argument refusals
    ShellResult (*run)(Shell&, const CommandArgs&, const Invoke&);
};

const Operation operations[] = {
    {"window", "minimize",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return null_or(shell.minimize_window(w)); });
     }},
    {"window", "toggle_maximize",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return null_or(shell.toggle_maximized(w)); });
     }},
    // What the page's drag region asks on a double click: the same toggle.
    {"window", "internal_toggle_maximize",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return null_or(shell.toggle_maximized(w)); });
     }},
    {"window", "is_maximized",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return bool_or(shell.is_maximized(w)); });
     }},
    {"window", "is_fullscreen",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return bool_or(shell.is_fullscreen(w)); });
     }},
    {"window", "set_fullscreen",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) -> ShellResult {
         // The label is checked before value is read, so a page sending neither gets the window
         // refusal first.
         auto window = own_window(shell, a, call);
         if (!window) return std::unexpected(std::move(window.error()));
         auto value = a.boolean("value");
         if (!value) return std::unexpected(std::move(value.error()));
         return null_or(shell.set_fullscreen(*window, *value));
     }},
    {"window", "start_dragging",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) { return null_or(shell.start_dragging(w)); });
     }},
    // The page is answered first; the close handler then decides (it may ask
    // about a running restore) whether the window goes.
    {"window", "close",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) {
         return on_own_window(shell, a, call, [&](const std::string& w) {
             // The returned null only fits the operation's signature; the page has its answer from
             // this line, before the close is even requested.
             call.reply.resolve(json(nullptr));
             shell.request_close(w);
             return ShellResult(json(nullptr));
         });
     }},
    {"event", "listen",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) -> ShellResult {
         auto event = a.text("event");
         if (!event) return std::unexpected(std::move(event.error()));
         auto handler = a.u32("handler");
         if (!handler) return std::unexpected(std::move(handler.error()));
         // The id the shell returns is the page's answer; unlisten later takes such an id as
         // eventId, with the same event name.
         auto id = shell.listen(call.webview, *event, *handler);
         if (!id) return std::unexpected(std::move(id.error()));
         return json(*id);
     }},
    {"event", "unlisten",
     [](Shell& shell, const CommandArgs& a, const Invoke& call) -> ShellResult {
         auto event = a.text("event");
         if (!event) return std::unexpected(std::move(event.error()));
         auto id = a.u32("eventId");
         if (!id) return std::unexpected(std::move(id.error()));
         // Nothing from the shell is checked here: the answer is null whatever it does with the
         // id.
         shell.unlisten(call.webview, *event, *id);
         return json(nullptr);
     }},
};

} // namespace

void run_shell_command(Shell& shell, Invoke call) {
    std::string_view rest = call.command;
    // For "plugin:window|minimize" the rest is "window|minimize", bar is 6, plugin "window" and
    // name "minimize"; with no bar the whole rest is the plugin and the empty name matches no row.
    rest.remove_prefix(std::min(rest.size(), plugin_prefix.size()));
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

    // Set as soon as any row has the plugin, so an unknown name under a known plugin gets the
    // command refusal, not the plugin one.
    bool known_plugin = false;
    for (const auto& op : operations) {
        if (op.plugin != plugin) continue;
        known_plugin = true;
        if (op.name != name) continue;
        CommandArgs args(op.name, call.body);
        auto result = op.run(shell, args, call);
        if (!result) call.reply.reject_text(result.error());
        else call.reply.resolve(*result);   // dropped when the operation already answered
        return;
    }
    if (!known_plugin) call.reply.reject_text("plugin " + std::string(plugin) + " not found");
    else call.reply.reject_text("Command " + call.command + " not found");
}

} // namespace vade
