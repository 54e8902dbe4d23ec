// A firmware restore: the session's thread watches the restore tool and
// writes its progress into the shared RestoreState, which replies read under
// its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_session.h"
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

using RestoreJob = BackgroundSession<Guarded<RestoreState>>;

} // namespace vade
