// What a battery monitor has gathered so far, shared by the monitor's task,
// its session and the replies; the task writes it and replies copy it under
// its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vade {

struct MonitorState {
    std::string owner;
    std::string session_id;
    std::string serial;               // the iPhone's UDID
    std::vector<json> samples;
    std::vector<json> events;
    std::optional<json> latest;
    std::optional<json> summary;
    std::uint32_t duration_minutes = 0;
    bool running = true;
};

} // namespace vade
