/*
 * Converts between JSON objects and Release records and compares records. release_from_json first
 * checks the key set against member_names, so an unknown key or a missing one fails before any
 * value is read. It then reads each member through unsigned_member or string_member, and the first
 * member that fails gives its error, prefixed "release: ". parse_release_payload parses raw bytes
 * before doing the same, and release_to_json writes the members back in the same order as
 * member_names.
 */
#include "update/release.h"

#include <algorithm>
#include <array>
#include <limits>

namespace vade::update {
namespace {

// The only accepted keys: any key not listed is refused, and every listed key must be present.
constexpr std::array<std::string_view, 11> member_names = {
    "protocol", "product", "target", "channel", "sequence", "version",
    "issued_at", "expires_at", "sha256", "length", "data_schema"};

UpdateError shape_error(std::string_view what) { return UpdateError::json("release: " + std::string(what)); }

// Accepts a JSON unsigned number or a signed integer that is not negative, so 5 passes however it
// was stored, while -1 or 1.5 fails. With max at the uint32 limit, 4294967296 fails as out of
// range. Callers check that the member exists first.
UpdateResult<std::uint64_t> unsigned_member(const ordered_json& obj, const char* name, std::uint64_t max) {
    const auto& v = obj.at(name);
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return std::unexpected(shape_error(std::string(name) + " must be a non-negative integer"));
    auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(shape_error(std::string(name) + " is out of range"));
    return n;
}

UpdateResult<std::string> string_member(const ordered_json& obj, const char* name) {
    const auto& v = obj.at(name);
    if (!v.is_string()) return std::unexpected(shape_error(std::string(name) + " must be a string"));
    return v.get<std::string>();
}

} // namespace

bool same_release_identity(const Release& a, const Release& b) {
    return a.protocol == b.protocol && a.product == b.product && a.target == b.target && a.channel == b.channel &&
           a.sequence == b.sequence && a.version == b.version && a.sha256 == b.sha256 && a.length == b.length &&
           a.data_schema == b.data_schema;
}

// Upper-case digits fail, so "AB…" is refused even though it names the same digest.
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

UpdateResult<Release> release_from_json(const ordered_json& value) {
    if (!value.is_object()) return std::unexpected(shape_error("expected an object"));
    // Unknown keys are checked before missing ones, so an object with both faults reports the
    // unknown key.
    for (const auto& [key, _] : value.items())
        if (std::find(member_names.begin(), member_names.end(), key) == member_names.end())
            return std::unexpected(shape_error("unknown member " + key));
    for (auto name : member_names)
        if (!value.contains(name)) return std::unexpected(shape_error("missing member " + std::string(name)));

    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    Release r;
    auto protocol = unsigned_member(value, "protocol", u32);
    if (!protocol) return std::unexpected(protocol.error());
    // Cannot truncate: unsigned_member already refused anything above the uint32 limit.
    r.protocol = static_cast<std::uint32_t>(*protocol);
    auto data_schema = unsigned_member(value, "data_schema", u32);
    if (!data_schema) return std::unexpected(data_schema.error());
    r.data_schema = static_cast<std::uint32_t>(*data_schema);
    // Each pair holds a pointer into r, so one loop fills all four 64-bit fields.
    for (auto [name, field] : {std::pair{"sequence", &r.sequence}, std::pair{"issued_at", &r.issued_at},
                               std::pair{"expires_at", &r.expires_at}, std::pair{"length", &r.length}}) {
        auto n = unsigned_member(value, name, u64);
        if (!n) return std::unexpected(n.error());
        *field = *n;
    }
    // Only the JSON type is checked here; the sha256 text form is checked later, where
    // release_directory builds a folder name from it.
    for (auto [name, field] : {std::pair{"product", &r.product}, std::pair{"target", &r.target},
                               std::pair{"channel", &r.channel}, std::pair{"version", &r.version},
                               std::pair{"sha256", &r.sha256}}) {
        auto s = string_member(value, name);
        if (!s) return std::unexpected(s.error());
        *field = std::move(*s);
    }
    return r;
}

UpdateResult<Release> parse_release_payload(std::string_view bytes) {
    auto value = parse_ordered_json(bytes);
    if (!value) return std::unexpected(UpdateError::json(value.error()));
    return release_from_json(*value);
}

ordered_json release_to_json(const Release& r) {
    // ordered_json keeps insertion order, so the output follows the same member order as
    // member_names.
    ordered_json j = ordered_json::object();
    j["protocol"] = r.protocol;
    j["product"] = r.product;
    j["target"] = r.target;
    j["channel"] = r.channel;
    j["sequence"] = r.sequence;
    j["version"] = r.version;
    j["issued_at"] = r.issued_at;
    j["expires_at"] = r.expires_at;
    j["sha256"] = r.sha256;
    j["length"] = r.length;
    j["data_schema"] = r.data_schema;
    return j;
}

} // namespace vade::update
