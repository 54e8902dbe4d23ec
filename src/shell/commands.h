// The page commands: the table of names, how each takes its arguments, and
// whether it runs at once on the loop thread or as a task. The bodies of the
// subsystems (sign-in, the workbench road, Android) are handed in as callables,
// so the surface stays the same whichever of them is present.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/shell.h"
#include "shell/acl.h"

namespace vade {

// A body's answer: a JSON value (ordered where its member order is fixed) or
// text already written, or the error text that the page receives as a JSON string.
using ReplyValue = std::variant<json, ordered_json, RawJson>;
using BodyResult = std::expected<ReplyValue, std::string>;

// The workbench road: the page's `request` value (still undecoded) and the
// labels of the calling window and webview; decoder failures come back
// already worded for the page.
using WorkspaceRoad =
    std::function<BodyResult(const json& request, const std::string& window, const std::string& webview)>;

// Bodies that live in other subsystems. An empty one answers as the command
// does while its subsystem is unavailable (see commands.cpp).
struct CommandBodies {
    std::function<std::expected<void, std::string>()> desktop_ready;   // empty: no startup handshake, replies null
    std::function<void()> after_ready;   // once desktop_ready's line went out (the launcher check)
    std::function<BodyResult(bool force)> auth_status;
    std::function<BodyResult(bool remember)> auth_start;
    std::function<BodyResult()> auth_cancel;
    std::function<BodyResult()> auth_reopen;
    std::function<BodyResult()> auth_logout;
    std::function<BodyResult()> auth_open_profile;
    std::function<BodyResult(const std::string& avatar_id)> auth_profile_avatar;
    WorkspaceRoad workspace_request;
    std::function<std::expected<void, std::string>()> workspace_stop;   // empty: nothing runs, replies null
    std::function<BodyResult()> android_devices;
    std::function<BodyResult(const std::string& serial, std::uint32_t transport_id)> android_read;
    std::function<BodyResult()> update_start;
    std::function<BodyResult()> update_status;
};

// Which handler start-up installs: the application knows thirteen commands,
// the update lab the same thirteen and its own two.
enum class HandlerKind { application, update_lab };

// Hands work to the shared task runtime; the task is never awaited.
using TaskSpawner = std::function<void(std::function<void()>)>;

class CommandSurface {
public:
    CommandSurface(HandlerKind kind, CommandBodies bodies, TaskSpawner spawn);

    // Takes the call when it names a command of this handler and answers it
    // (now or from a task); false leaves it unanswered.
    bool handle(Invoke& call) const;

private:
    HandlerKind kind_;
    std::shared_ptr<const CommandBodies> bodies_;
    TaskSpawner spawn_;
};

// What the shell does with every page call: the access check first, then the
// shell's own commands or the application's; the rest is "not found".
void dispatch_invoke(const Acl& acl, Shell& shell, const CommandSurface& surface, Invoke call);

// {"version": …, "platform": …}, in this order.
ordered_json desktop_info();

} // namespace vade
