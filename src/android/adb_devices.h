// Reading what `adb devices -l` and `fastboot devices` print. Pure, so tests
// feed them recorded output; the runs are in android_devices.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/android_error.h"

namespace vade {

inline constexpr std::size_t max_listed_devices = 128;
inline constexpr std::size_t max_adb_devices_bytes = 524288;
inline constexpr std::size_t max_model_bytes = 128;

// One device line of `adb devices -l`, in this member order.
struct AndroidDevice {
    std::string serial;                  // passes is_valid_serial
    std::string state;                   // device, offline, unauthorized, recovery, sideload, bootloader, no_permissions, unknown
    std::optional<std::string> model;    // "_" read as a space; may be empty
    std::optional<std::uint32_t> transport_id;

    bool operator==(const AndroidDevice&) const = default;
};

// Fails with OUTPUT_LIMIT for a text over 512 KiB and INVALID_RESPONSE for
// anything that is not the header followed by device lines: a line before
// the header, a bad or repeated serial, a line with no state, a 129th device.
std::expected<std::vector<AndroidDevice>, AndroidErrorCode> parse_adb_devices(std::string_view out);

// The serials of `fastboot devices`, in order: the first word of each
// non-blank line. Nothing when a serial is bad or the list would pass
// `room` entries.
std::optional<std::vector<std::string>> parse_fastboot_devices(std::string_view out, std::size_t room);

} // namespace vade
