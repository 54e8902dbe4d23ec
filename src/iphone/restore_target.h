// Which phone a restore writes to: its model and ECID, read with the outside
// tools once before the technician confirms and again in the restore's own
// task, which compares the two readings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t restore_info_timeout_seconds = 12;
inline constexpr std::uint32_t restore_recovery_timeout_seconds = 10;

struct RestoreTarget {
    std::string model;   // the product type as reported
    std::string ecid;    // lower-case hexadecimal, no prefix, no leading zeros ("0" for zero)
    friend bool operator==(const RestoreTarget&, const RestoreTarget&) = default;
};

// One optional '+', then one or more hexadecimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

// One optional '+', then one or more decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

std::string hex_lower(std::uint64_t value);

// Normal mode asks ideviceinfo; Recovery and DFU ask irecovery and check that
// the ECID it reports is the selected row's.
std::expected<RestoreTarget, std::string> resolve_restore_target(const OutsideTools& tools, const Target& target);

} // namespace vade
