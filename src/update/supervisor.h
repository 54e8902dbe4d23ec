// Starting a stored release as a child and deciding whether it works: the
// child must send one exact line over a loopback connection before the
// store's start-up time-out. A new release goes on trial first, becomes
// current once ready, and is listed as failed otherwise.
#pragma once

#include <optional>
#include <string_view>

#include "platform/process.h"
#include "update/release.h"
#include "update/release_store.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char missing_release_directory_text[] = "missing release directory";
inline constexpr char exited_before_ready_text[] = "candidate exited before becoming ready";

// The variables a supervised child is given.
inline constexpr char root_variable[] = "VADE_UPDATE_ROOT";
inline constexpr char health_variable[] = "VADE_UPDATE_HEALTH";
inline constexpr char nonce_variable[] = "VADE_UPDATE_NONCE";
inline constexpr char version_variable[] = "VADE_UPDATE_VERSION";

inline constexpr std::size_t max_ready_line_bytes = 256;
inline constexpr std::chrono::milliseconds ready_poll_interval{20};
inline constexpr std::chrono::milliseconds ready_read_wait{100};

// A supervised release's standard output and error, kept for a look after
// it failed: `workbench.log` in the folder the store names, and the start
// before as `workbench.log.1`, cut to its newest bytes when the next start
// moves it there. So the folder holds this start's output and at most
// previous_output_log_cap bytes of the last one's.
inline constexpr char output_log_name[] = "workbench.log";
inline constexpr char previous_output_log_name[] = "workbench.log.1";
inline constexpr std::size_t previous_output_log_cap = 1024 * 1024;

// Makes the folder private (0700), moves the last start's file aside as the
// previous one and gives the path this start's file is to have (the child's
// start makes it, 0600). Nothing when any step fails: the output is then
// dropped rather than the start refused.
std::optional<std::filesystem::path> prepare_output_log(const std::filesystem::path& folder);

// "{nonce} {pid} {version}\n".
std::string ready_line(std::string_view nonce, long pid, std::string_view version);

struct ActivationOutcome {
    enum class Kind { ready, rejected } kind = Kind::rejected;
    std::optional<ChildProcess> child; // ready: the running candidate, now current
    std::optional<UpdateError> error;  // rejected: why it failed; trial clear, sequence in failed
};

// Trial, launch, then current (ready) or failed (rejected). A child that
// cannot be confirmed stopped is the error stop_failed, and the trial stays
// in the journal for the next start to list as failed. A launch given up
// because the process is ending (the store's `stop`) is the error stopped,
// with the release off trial and not listed as failed.
UpdateResult<ActivationOutcome> activate_release(UpdateStore& store, const Release& candidate);

// Starts the stored release with the handshake variables, its output kept
// as prepare_output_log() says (dropped when the store names no folder), and
// waits for its ready line; a child that fails is stopped and reaped before the error
// returns. No journal change.
UpdateResult<ChildProcess> launch_candidate(UpdateStore& store, const Release& release);

// Polls the listener until the exact ready line arrives from a still running
// child, the child exits, the store's start-up time-out passes, or the
// store's `stop` is raised.
UpdateResult<void> wait_for_ready(UpdateStore& store, ChildProcess& child, int listen_fd, const Release& release,
                                  std::string_view nonce);

} // namespace vade::update
