// The device an operation acts on; also the row of the device lists, so that
// a listed row can be sent back unchanged. The texts are not looked into here.
// It lies this low because the device subsystems fill and read it as much as
// the request decoder does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vade {

enum class Transport { adb, fastboot, iphone, recovery, dfu };

struct Target {
    std::string serial;
    Transport transport = Transport::adb;
    std::optional<std::uint32_t> transport_id;
    std::string label;
    std::string state;

    bool operator==(const Target&) const = default;
};

} // namespace vade
