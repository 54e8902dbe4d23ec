// A phone's raw diagnostic texts in one pass, for the remote analysis: the
// fixed capture plan over adb, or `getvar all` in fastboot mode. Nothing on
// the phone is changed: every line of the plan only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "android/phone_job.h"
#include "base/json.h"
#include "base/target.h"

namespace vade {

inline constexpr std::uint32_t capture_line_timeout_seconds = 12;
inline constexpr std::uint32_t getvar_timeout_seconds = 30;
inline constexpr std::size_t max_section_chars = 120000;

// Section name to phone shell line, in run order (ascending names); nothing
// when the compiled-in plan does not read as an object of strings.
std::optional<std::map<std::string, std::string>> capture_plan();

// {collection, mode, sections, serial}. A failed run marks its section
// "failed" and the next one runs; only a cancel, or the phone changing
// before the last check, ends the collection, and then nothing collected
// is returned.
std::expected<json, std::string> android_collect(const PhoneJob& job, const Target& target);

} // namespace vade
