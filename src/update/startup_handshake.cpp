/*
 * Implements the application's side of the supervisor handshake. take_handshake_variables must run
 * first in main: it copies the four handshake variables into a process-wide map and removes them
 * from the environment. process_environment then answers those names from the map and all other
 * names from getenv. check_startup_handshake reads the variables through an Environment, takes the
 * running lock before validating anything else, and returns the validated handshake;
 * send_ready_line later sends the ready line under UpdateHealth's mutex.
 */
#include "update/startup_handshake.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/hex.h"
#include "base/utf8.h"
#include "platform/own_environment.h"
#include "platform/process.h"
#include "update/launcher_refresh.h"
#include "update/release_store.h"
#include "update/supervisor.h"

namespace vade::update {
namespace {

// Health ports below this are refused as not the supervisor's.
constexpr std::uint16_t lowest_health_port = 1024;
constexpr std::size_t nonce_length = 64;

UpdateError invalid() { return UpdateError::message(invalid_handshake_text); }

// The four names removed from the environment; defer_refresh_variable is only noted and stays in
// place.
constexpr const char* handshake_variables[] = {root_variable, health_variable, nonce_variable, version_variable};

// What take_handshake_variables read: written once before any thread, then
// only read. An absent variable is kept as absent.
using TakenVariables = std::map<std::string, std::optional<std::string>, std::less<>>;
TakenVariables& taken_variables() {
    static TakenVariables taken;
    return taken;
}

// Invalid UTF-8 is treated as absence, so it fails the handshake.
std::optional<std::string> text_variable(const Environment& env, std::string_view name) {
    auto value = env(name);
    if (!value || !valid_utf8(*value)) return std::nullopt;
    return value;
}

} // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const TakenVariables& taken = taken_variables();
        // A taken name is answered from the map even when it was absent, so a later setenv of the
        // same name is not seen.
        if (auto found = taken.find(name); found != taken.end()) return found->second;
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

void take_handshake_variables() {
    TakenVariables& taken = taken_variables();
    for (const char* name : handshake_variables) {
        note_own_variable(name);
        // On a second call, the first values stay and the variable is not unset again.
        if (taken.contains(name)) continue;
        const char* value = std::getenv(name);
        taken.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    note_own_variable(defer_refresh_variable);
}

UpdateResult<StartupHandshake> check_startup_handshake(const Environment& env, std::string_view own_version) {
    auto root = env(root_variable);
    // Without a root there is no store to lock, so the handshake is refused before anything else.
    if (!root) return std::unexpected(invalid());
    // Held from here on: a second application on the same store stops here.
    auto lock = lock_file_exclusive_for_update(std::filesystem::path(*root) / running_lock_name);
    if (!lock) return std::unexpected(lock.error());

    auto health_text = text_variable(env, health_variable);
    auto nonce = text_variable(env, nonce_variable);
    auto version = text_variable(env, version_variable);
    if (!health_text || !nonce || !version) return std::unexpected(invalid());
    auto health = parse_socket_address(*health_text);
    if (!health) return std::unexpected(invalid());
    // The nonce must be exactly 64 hex characters.
    bool nonce_ok = nonce->size() == nonce_length && is_hex_text(*nonce);
    if (!health->is_loopback() || health->port < lowest_health_port || !nonce_ok || *version != own_version)
        return std::unexpected(invalid());
    return StartupHandshake{std::move(*nonce), std::move(*version), *health, std::move(*lock)};
}

std::expected<void, std::string> send_ready_line(UpdateHealth& health) {
    std::lock_guard lock(health.mu);
    // Without a handshake there is no supervisor, so nothing is sent and the call succeeds.
    if (!health.handshake) return {};
    const auto& h = *health.handshake;
    auto sent = send_once(h.health, ready_line(h.nonce, current_process_id(), h.version), ready_connect_wait,
                          ready_write_wait);
    // The send's own error is replaced by one fixed message.
    if (!sent) return std::unexpected(std::string(startup_unavailable_text));
    return {};
}

} // namespace vade::update
