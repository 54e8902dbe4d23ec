/*
 * Runs each Android command through one wrapper: it checks the sign-in and records the user, takes
 * a process-wide busy flag, runs the adb work on the blocking pool, then checks the sign-in again.
 * The busy flag is owned by a BusyRelease held in the job's closure, so it drops whether the job
 * runs or is destroyed unrun. A user change or sign-out during the work discards the result as
 * SESSION_REQUIRED.
 */
#include "shell/android_commands.h"

#include <atomic>
#include <optional>

#include "android/android_commands.h"

namespace vade {
namespace {

// One Android command at a time in the whole process, whichever of the two.
std::atomic<bool> android_busy{false};

// Lowers the flag when the job that holds it goes, run or never run.
struct BusyRelease {
    ~BusyRelease() { android_busy.store(false, std::memory_order_release); }
};

// A null or unavailable gate fails at once; otherwise the session is forced to refresh, and only a
// ready session with a user id passes.
std::expected<std::string, AndroidErrorCode> require_android_session(SessionGate* gate) {
    if (!gate || !gate->available()) return std::unexpected(AndroidErrorCode::SESSION_REQUIRED);
    SessionSnapshot s = gate->ensure_session(true);
    if (s.status != SessionStatus::ready || !s.user_id) return std::unexpected(AndroidErrorCode::SESSION_REQUIRED);
    return *s.user_id;
}

// The error code travels as its name text.
BodyResult code_reply(AndroidErrorCode code) { return std::unexpected(std::string(android_error_name(code))); }

template <class Work>
BodyResult run_android_command(const AndroidCommandDeps& deps, Work work) {
    auto user = require_android_session(deps.gate.get());
    if (!user) return code_reply(user.error());
    bool idle = false;
    // Only the caller that finds the flag false and sets it proceeds; a concurrent second call
    // gets BUSY at once instead of waiting.
    if (!android_busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return code_reply(AndroidErrorCode::BUSY);
    // Stays TOOL_FAILED when run_blocking hands back no value.
    std::expected<std::string, AndroidErrorCode> result = std::unexpected(AndroidErrorCode::TOOL_FAILED);
    auto release = std::make_shared<BusyRelease>();
    // A job that cannot be joined is TOOL_FAILED; the flag goes down with it all the same.
    auto ran = run_blocking(*deps.blocking, [work, env = deps.environment(), release = std::move(release)]() mutable {
        auto out = work(env);
        // Drops the closure's hold on the flag as soon as the work returns, not when the closure
        // itself is destroyed.
        release.reset();
        return out;
    });
    if (ran) result = std::move(*ran);
    // Even a successful result is thrown away if the session ended or now belongs to another user.
    auto after = require_android_session(deps.gate.get());
    if (!after) return code_reply(after.error());
    if (*after != *user) return code_reply(AndroidErrorCode::SESSION_REQUIRED);
    if (!result) return code_reply(result.error());
    // The work's text is passed on as raw JSON without being parsed.
    return ReplyValue(RawJson{std::move(*result)});
}

} // namespace

BodyResult android_devices_command(const AndroidCommandDeps& deps) {
    return run_android_command(deps, [](const ToolEnvironment& env) -> std::expected<std::string, AndroidErrorCode> {
        auto adb = find_adb_executable(env);
        if (!adb) return std::unexpected(adb.error());
        auto devices = run_adb_devices(*adb);
        if (!devices) return std::unexpected(devices.error());
        return write_android_devices(*devices);
    });
}

BodyResult android_read_command(const AndroidCommandDeps& deps, const std::string& serial, std::uint32_t transport_id) {
    // serial and transport_id are captured by value into the job.
    return run_android_command(deps, [serial, transport_id](const ToolEnvironment& env) {
        return android_read_task(env, serial, transport_id);
    });
}

} // namespace vade
