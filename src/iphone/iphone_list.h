// The iPhones attached to the bench in every mode: normal mode from
// `idevice_id -l`, Recovery and DFU from `irecovery -q`; and the check that
// the selected iPhone is still attached in the same mode. Nothing is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::size_t max_listed_iphones = 128;
inline constexpr std::uint32_t idevice_id_timeout_seconds = 10;
inline constexpr std::uint32_t irecovery_timeout_seconds = 8;

// 8 to 64 ASCII letters, digits and '-', not beginning with '-'.
bool is_udid(std::string_view text);

// Whether the usbmuxd socket is missing: /var/run/usbmuxd, or the "UNIX:"
// path of USBMUXD_SOCKET_ADDRESS when that is set, as the tools read it.
bool usbmuxd_socket_absent();

// The UDIDs of `idevice_id -l`, in order; nothing when a line is not 8 to 64
// ASCII letters, digits and "-" (not first), or there are more than 128.
std::optional<std::vector<std::string>> parse_idevice_ids(std::string_view out);

// "KEY: value" lines of an irecovery query: key before the first ':', both
// trimmed; the last of a repeated key counts; lines without ':' are skipped.
std::map<std::string, std::string> parse_recovery_query(std::string_view out);

// The Recovery or DFU row a query describes: its ECID's hex digits (after
// every leading "0x", case kept) as serial, the mode from MODE, PRODUCT or
// "iPhone" as label. Nothing without a usable ECID.
std::optional<Target> recovery_row(const std::map<std::string, std::string>& query);

// Normal-mode rows, then at most one Recovery or DFU row. An irecovery that
// is missing or fails only means no phone is in those modes; an idevice_id
// that fails while the usbmuxd socket is absent only means none is in
// normal mode.
std::expected<std::vector<Target>, std::string> list_iphones(const OutsideTools& tools);

// Passes when the listing holds a row with the target's serial and transport.
std::expected<void, std::string> require_selected_iphone(const OutsideTools& tools, const Target& target);

} // namespace vade
