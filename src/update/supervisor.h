// Starting a stored release as a child and deciding whether it works: the
// child must send one exact line over a loopback connection before the
// store's start-up time-out. A new release goes on trial first, becomes
// current once ready, and is listed as failed otherwise.
#pragma once

#include <optional>
#include <string_view>

#include "platform/process.h"
#include "update/output_log.h"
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

// "{nonce} {pid} {version}\n".
std::string ready_line(std::string_view nonce, long pid, std::string_view version);

// A started release with the thread that keeps its output (output_log.h).
// The release is always reaped before that thread is finished: a pipe
// closed under a running release would end it at its next write.
class RunningRelease {
public:
    RunningRelease(ChildProcess child, OutputLog output) : output_(std::move(output)), child_(std::move(child)) {}
    RunningRelease(RunningRelease&&) noexcept = default;
    RunningRelease& operator=(RunningRelease&&) = delete;

    ProcessId pid() const { return child_.pid(); }
    std::expected<std::optional<std::int32_t>, int> try_wait() { return child_.try_wait(); }
    void kill_group() { child_.kill_group(); }
    // Blocks until the release ends and reaps it; its output is then all kept.
    std::expected<std::int32_t, int> wait() {
        auto ended = child_.wait();
        if (ended) output_.finish();
        return ended;
    }

private:
    OutputLog output_; // destroyed after the child, which ends it
    ChildProcess child_;
};

struct ActivationOutcome {
    enum class Kind { ready, rejected } kind = Kind::rejected;
    std::optional<RunningRelease> child; // ready: the running candidate, now current
    std::optional<UpdateError> error;  // rejected: why it failed; trial clear, sequence in failed
};

// Trial, launch, then current (ready) or failed (rejected). A child that
// cannot be confirmed stopped is the error stop_failed, and the trial stays
// in the journal for the next start to list as failed. A launch given up
// because the process is ending (the store's `stop`) is the error stopped,
// with the release off trial and not listed as failed.
UpdateResult<ActivationOutcome> activate_release(UpdateStore& store, const Release& candidate);

// Starts the stored release with the handshake variables, its output kept
// as output_log.h says (dropped when the store names no folder), and
// waits for its ready line; a child that fails is stopped and reaped before the error
// returns. No journal change.
UpdateResult<RunningRelease> launch_candidate(UpdateStore& store, const Release& release);

// Polls the listener until the exact ready line arrives from a still running
// child, the child exits, the store's start-up time-out passes, or the
// store's `stop` is raised.
UpdateResult<void> wait_for_ready(UpdateStore& store, RunningRelease& child, int listen_fd, const Release& release,
                                  std::string_view nonce);

} // namespace vade::update
