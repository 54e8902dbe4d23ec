// The supervised application's side of the start-up handshake: at start it
// takes running.lock in the store root and reads the supervisor's health
// address, nonce and version from its environment; on each desktop_ready it
// sends the ready line. A refused handshake ends the start silently.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/loopback_socket.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char invalid_handshake_text[] = "invalid startup handshake";
inline constexpr char startup_unavailable_text[] = "startup unavailable";

inline constexpr std::chrono::milliseconds ready_connect_wait{1000};
inline constexpr std::chrono::milliseconds ready_write_wait{1000};

struct StartupHandshake {
    std::string nonce;
    std::string version;
    SocketAddress health;
    LockedFile running_lock; // held for the life of the process
};

// What the application knows of the supervisor that started it; empty when
// it was started on its own. Shared by the commands for the process's life.
struct UpdateHealth {
    std::mutex mu; // held while the line is sent
    std::optional<StartupHandshake> handshake;
};

// An environment variable's raw bytes, or nothing when it is absent.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment; once take_handshake_variables has run, the
// handshake's variables as they were when it ran.
Environment process_environment();

// Reads the handshake's four variables once and removes them from the
// process's environment: the nonce is the lab's secret, and a program the
// workbench starts (a tool, the adb server, a browser) or one started from
// those must not pass for this release. Notes them, and the deferred
// launcher refresh, as the workbench's own. Call it first in main, before
// any thread may read the environment.
void take_handshake_variables();

// Only for a start with VADE_UPDATE_ROOT present. The version is this
// build's own: a release that claims another is not this program.
UpdateResult<StartupHandshake> check_startup_handshake(const Environment& env, std::string_view own_version);

// Sends "{nonce} {pid} {version}\n" to the supervisor on one connection
// (1 s to connect, 1 s to write); nothing to send without a handshake.
std::expected<void, std::string> send_ready_line(UpdateHealth& health);

} // namespace vade::update
