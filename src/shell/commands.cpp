/*
 * Routes each page call through the access check, then to the shell for "plugin:" names or to a
 * fixed table of fifteen commands. Each table entry reads its named arguments in order and calls
 * the subsystem body that start-up handed in; an empty body gives that command's unavailable
 * answer instead. Immediate commands run and reply inside handle, and the rest run in a spawned
 * task that holds its own copy of the call and a shared pointer to the bodies. Every result goes
 * through send, which either resolves a value or rejects with text.
 */
#include "shell/commands.h"

#include <span>

#include "shell/command_args.h"
#include "shell/window_commands.h"
#include "workspace/session_gate.h"
#include "vade_config.h"

namespace vade {
namespace {

// Answers while a subsystem is not there, the same as while it is
// unavailable: sign-in as if its configuration had failed at start-up, the
// Android commands as with no session, the workbench with its sign-in refusal.
constexpr std::string_view auth_unavailable_code = "CONFIGURATION";
constexpr std::string_view android_unavailable_code = "SESSION_REQUIRED";
constexpr std::string_view update_unavailable = "update unavailable";

// Resolved, not rejected, by auth_status, auth_start, auth_cancel, auth_reopen and auth_logout
// when they have no body; ordered_json keeps the members in the order status, user, error.
ordered_json auth_unavailable_status() {
    ordered_json s;
    s["status"] = "error";
    s["user"] = nullptr;
    s["error"] = auth_unavailable_code;
    return s;
}

// A value is resolved whichever ReplyValue alternative it holds (json, ordered_json or RawJson);
// an error is rejected with its text.
void send(const InvokeReply& reply, const BodyResult& result) {
    if (!result) {
        reply.reject_text(result.error());
        return;
    }
    std::visit([&](const auto& v) { reply.resolve(v); }, *result);
}

BodyResult null_reply() { return json(nullptr); }

// The fallback is built before the check, even when the body exists. For example, auth_start with
// an empty body resolves the error status carrying "CONFIGURATION".
template <class F, class... A>
BodyResult run_or(const F& body, BodyResult fallback, A&&... args) {
    if (!body) return fallback;
    return body(std::forward<A>(args)...);
}

// Both an empty body and a successful one reply null; only a failing body's text becomes a
// rejection.
BodyResult void_body(const std::function<std::expected<void, std::string>()>& body) {
    if (!body) return null_reply();
    auto r = body();
    if (!r) return std::unexpected(r.error());
    return null_reply();
}

// immediate picks the in-place path in handle; update_lab_only hides the entry from the
// application handler.
struct Command {
    std::string_view name;
    bool immediate;
    bool update_lab_only;
    // Takes the arguments in order and runs the body; the first refused argument ends the call.
    BodyResult (*run)(const CommandBodies&, const CommandArgs&, const Invoke&);
};

// On a refused argument, copies its text into out so the caller can return out at once.
template <class T>
bool failed(const std::expected<T, std::string>& v, BodyResult& out) {
    if (v) return false;
    out = std::unexpected(v.error());
    return true;
}

const Command commands[] = {
    {"desktop_bootstrap", true, false,
     [](const CommandBodies&, const CommandArgs&, const Invoke&) -> BodyResult { return desktop_info(); }},
    {"desktop_ready", true, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         auto r = void_body(b.desktop_ready);
         // after_ready runs only when a desktop_ready body exists and succeeded; with an empty
         // body the reply is still null, but after_ready is skipped.
         if (r && b.desktop_ready && b.after_ready) b.after_ready();
         return r;
     }},
    {"auth_status", false, false,
     [](const CommandBodies& b, const CommandArgs& a, const Invoke&) {
         BodyResult out;
         auto force = a.boolean("force");
         if (failed(force, out)) return out;
         return run_or(b.auth_status, auth_unavailable_status(), *force);
     }},
    {"auth_open_profile", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         // Unlike auth_status, this command rejects with the bare code instead of resolving a
         // status object.
         return run_or(b.auth_open_profile, std::unexpected(std::string(auth_unavailable_code)));
     }},
    {"auth_profile_avatar", false, false,
     [](const CommandBodies& b, const CommandArgs& a, const Invoke&) {
         BodyResult out;
         auto id = a.text("avatarId");
         if (failed(id, out)) return out;
         return run_or(b.auth_profile_avatar, std::unexpected(std::string(auth_unavailable_code)), *id);
     }},
    {"auth_start", false, false,
     [](const CommandBodies& b, const CommandArgs& a, const Invoke&) {
         BodyResult out;
         auto remember = a.boolean("remember");
         if (failed(remember, out)) return out;
         return run_or(b.auth_start, auth_unavailable_status(), *remember);
     }},
    {"auth_cancel", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.auth_cancel, auth_unavailable_status());
     }},
    {"auth_reopen", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.auth_reopen, auth_unavailable_status());
     }},
    {"auth_logout", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.auth_logout, auth_unavailable_status());
     }},
    {"workspace_request", false, false,
     [](const CommandBodies& b, const CommandArgs& a, const Invoke& call) -> BodyResult {
         BodyResult out;
         auto request = a.value("request");
         if (failed(request, out)) return out;
         // The argument is taken before the body is checked, so a missing request is refused as an
         // argument error even with no workbench; the window and webview labels come from the call
         // itself.
         if (!b.workspace_request) return std::unexpected(std::string(workbench_account_unavailable));
         return b.workspace_request(*request, call.window, call.webview);
     }},
    {"workspace_stop", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) { return void_body(b.workspace_stop); }},
    {"android_devices", false, false,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.android_devices, std::unexpected(std::string(android_unavailable_code)));
     }},
    {"android_read", false, false,
     [](const CommandBodies& b, const CommandArgs& a, const Invoke&) {
         BodyResult out;
         auto serial = a.text("serial");
         if (failed(serial, out)) return out;
         // Read only once serial was accepted, so the first refusal is the one the page sees.
         auto transport_id = a.u32("transportId");
         if (failed(transport_id, out)) return out;
         return run_or(b.android_read, std::unexpected(std::string(android_unavailable_code)), *serial, *transport_id);
     }},
    {"update_start", true, true,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.update_start, std::unexpected(std::string(update_unavailable)));
     }},
    {"update_status", true, true,
     [](const CommandBodies& b, const CommandArgs&, const Invoke&) {
         return run_or(b.update_status, std::unexpected(std::string(update_unavailable)));
     }},
};

// Linear search for the first entry with this name. An update-lab-only name asked by the
// application handler returns nullptr, so it ends as "not found" like an unknown name.
const Command* find_command(std::string_view name, HandlerKind kind) {
    for (const auto& c : commands) {
        if (c.name != name) continue;
        if (c.update_lab_only && kind != HandlerKind::update_lab) return nullptr;
        return &c;
    }
    return nullptr;
}

} // namespace

ordered_json desktop_info() {
    ordered_json info;
    info["version"] = config::version;
    info["platform"] = config::platform;
    return info;
}

CommandSurface::CommandSurface(HandlerKind kind, CommandBodies bodies, TaskSpawner spawn)
    : kind_(kind), bodies_(std::make_shared<const CommandBodies>(std::move(bodies))), spawn_(std::move(spawn)) {}

bool CommandSurface::handle(Invoke& call) const {
    const Command* command = find_command(call.command, kind_);
    if (!command) return false;
    if (command->immediate) {
        CommandArgs args(command->name, call.body);
        send(call.reply, command->run(*bodies_, args, call));
        return true;
    }
    // The task owns its copy of the call and of the bodies it may reach, so it
    // outlives both the loop iteration and the page that sent it.
    spawn_([command, bodies = bodies_, call = std::move(call)] {
        // CommandArgs keeps a reference to the body, so it is built from the task's own copy of
        // the call.
        CommandArgs args(command->name, call.body);
        send(call.reply, command->run(*bodies, args, call));
    });
    return true;
}

void dispatch_invoke(const Acl& acl, Shell& shell, const CommandSurface& surface, Invoke call) {
    // The check comes before everything else, the "plugin:" commands included; a refused call gets
    // Acl::refusal's text.
    if (!acl.allowed(call.command, call.window, call.local_origin)) {
        call.reply.reject_text(Acl::refusal(call.command));
        return;
    }
    if (call.command.starts_with("plugin:")) {
        run_shell_command(shell, std::move(call));
        return;
    }
    // For example, an unknown command "foo" is rejected with "Command foo not found".
    if (!surface.handle(call)) call.reply.reject_text("Command " + call.command + " not found");
}

} // namespace vade
