// The release record that every signed statement of the update system
// carries, read strictly and written in its fixed member order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "update/update_error.h"

namespace vade::update {

struct Release {
    std::uint32_t protocol = 0;
    std::string product;
    std::string target;
    std::string channel;
    std::uint64_t sequence = 0;
    std::string version;
    std::uint64_t issued_at = 0;
    std::uint64_t expires_at = 0;
    std::string sha256;
    std::uint64_t length = 0;
    std::uint32_t data_schema = 0;

    bool operator==(const Release&) const = default;
};

// Equal in everything but the validity window: a release signed again with a
// fresh window is still the same release.
bool same_release_identity(const Release& a, const Release& b);

// One Release object: all eleven members, no other, none twice, unsigned
// integers that fit their width; only white space may follow. JSON error.
UpdateResult<Release> parse_release_payload(std::string_view bytes);

// The same, from a value already read (a journal line's state).
UpdateResult<Release> release_from_json(const ordered_json& value);

// Members in the record's order.
ordered_json release_to_json(const Release& release);

// 64 characters, each 0-9 or a-f.
bool is_lower_hex_digest(std::string_view text);

} // namespace vade::update
