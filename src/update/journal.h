// The journal of the release store: one line per committed State, each the
// compact JSON of {"state":…,"checksum":…} and a line feed. The checksum
// (SHA-256 of the state's compact text) shows a torn or edited line; it is
// no authentication.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr std::uint64_t max_journal_bytes = 1048576;
inline constexpr std::size_t max_failed_releases = 32;

inline constexpr char journal_maintenance_text[] = "update journal needs maintenance";
inline constexpr char corrupt_journal_text[] = "corrupt update journal";

struct State {
    std::optional<Release> current; // last release that became ready under supervision
    std::optional<Release> trial;   // being started for the first time
    std::optional<Release> seen;    // newest the feed announced
    std::vector<std::uint64_t> failed; // oldest first, no duplicates

    bool operator==(const State&) const = default;
};

struct JournalContent {
    State state;
    std::uint64_t good_length = 0; // through the last complete, verified line
};

// Compact JSON of the state, members in their fixed order.
std::string compact_state_json(const State& state);

// One journal line for the state, line feed included.
std::string journal_line(const State& state);

// The whole journal file: every complete line must read and match its
// checksum; bytes after the last line feed (a torn append) are ignored.
UpdateResult<JournalContent> parse_journal(std::string_view bytes);

} // namespace vade::update
