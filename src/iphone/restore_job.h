// A firmware restore: the restore tool's monitor thread writes its progress
// into the shared RestoreState, which replies read under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "base/session_thread.h"
#include "base/slot.h"

namespace vade {

inline constexpr std::string_view restore_phase_running = "running";

struct RestoreState {
    std::string owner;
    std::string session_id;
    std::string target;                    // the restored iPhone's serial
    std::string phase;                     // "running", then "completed", "cancelled" or "failed"
    std::vector<std::string> lines;
    std::string message;
    std::optional<std::uint8_t> percent;   // 0 to 100
};

struct RestoreJob {
    std::string owner;
    std::shared_ptr<Guarded<RestoreState>> state = std::make_shared<Guarded<RestoreState>>();
    CancelFlag cancel;                     // read by the monitor thread
    SessionThread monitor;

    explicit RestoreJob(std::string owner_) : owner(std::move(owner_)) {}
    RestoreJob(const RestoreJob&) = delete;
    RestoreJob& operator=(const RestoreJob&) = delete;
    ~RestoreJob();
};

// Raises the cancel flag, then waits for the monitor thread.
inline void stop_restore(RestoreJob& job) {
    job.cancel.raise();
    job.monitor.wait();
}

inline RestoreJob::~RestoreJob() { stop_restore(*this); }

} // namespace vade
