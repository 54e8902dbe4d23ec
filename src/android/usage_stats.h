// When each app of one Android user was last used, read from the text of
// `dumpsys usagestats`. Pure, so tests feed it recorded dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vade {

inline constexpr std::size_t max_usage_stats_bytes = 8388608;

struct LastUse {
    std::string at;       // YYYY-MM-DD HH:MM:SS, local time as the phone printed it
    std::string source;   // "activity" (a foreground event) or "usage-stats" (lastTimeUsed)

    bool operator==(const LastUse&) const = default;
};

// Package name to its latest use in `user`'s section; nothing when there is
// no text, the text is over 8 MiB or it has no section for `user` (a
// section without a usable line gives an empty map).
std::optional<std::map<std::string, LastUse>> parse_usage_stats(std::optional<std::string_view> text,
                                                                 std::uint32_t user);

// YYYY-MM-DD HH:MM:SS from the year 2000 on, a real day of the Gregorian
// calendar and a real time of day.
bool is_usage_time(std::string_view text);

} // namespace vade
