/*
 * Turns update state into one journal line, the compact state JSON followed by its SHA-256, and
 * reads a journal back line by line. parse_journal keeps the state from the last complete line and
 * the byte length up to that line. Reading is strict: unknown or missing members, wrong types, a
 * checksum mismatch or too many failed entries reject the whole journal.
 */
#include "update/journal.h"

#include <algorithm>

#include "base/json.h"
#include "base/sha256.h"

namespace vade::update {
namespace {

UpdateError shape_error(std::string what) { return UpdateError::json("journal line: " + what); }

ordered_json optional_release(const std::optional<Release>& r) {
    return r ? release_to_json(*r) : ordered_json(nullptr);
}

ordered_json state_to_json(const State& s) {
    ordered_json j = ordered_json::object();
    j["current"] = optional_release(s.current);
    j["trial"] = optional_release(s.trial);
    j["seen"] = optional_release(s.seen);
    j["failed"] = ordered_json::array();
    for (auto seq : s.failed) j["failed"].push_back(seq);
    return j;
}

// An absent member and an explicit null both mean no release.
UpdateResult<std::optional<Release>> release_member(const ordered_json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::optional<Release>{};
    auto r = release_from_json(*it);
    if (!r) return std::unexpected(shape_error(std::string(name) + ": " + r.error().text));
    return std::optional<Release>(std::move(*r));
}

UpdateResult<State> state_from_json(const ordered_json& j) {
    if (!j.is_object()) return std::unexpected(shape_error("state must be an object"));
    // Unknown members are refused because the checksum is recomputed from only the four fields
    // kept, so an extra member would otherwise vanish unnoticed.
    for (const auto& [key, _] : j.items())
        if (key != "current" && key != "trial" && key != "seen" && key != "failed")
            return std::unexpected(shape_error("unknown state member " + key));
    State s;
    for (auto [name, field] : {std::pair{"current", &s.current}, std::pair{"trial", &s.trial},
                               std::pair{"seen", &s.seen}}) {
        auto r = release_member(j, name);
        if (!r) return std::unexpected(r.error());
        *field = std::move(*r);
    }
    // Unlike the release members, failed must be present, even when empty.
    auto failed = j.find("failed");
    if (failed == j.end()) return std::unexpected(shape_error("missing failed"));
    if (!failed->is_array()) return std::unexpected(shape_error("failed must be an array"));
    for (const auto& v : *failed) {
        // A value stored as a signed integer passes when it is not negative: 3 passes, -1 fails.
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
            return std::unexpected(shape_error("failed must hold non-negative integers"));
        s.failed.push_back(v.get<std::uint64_t>());
    }
    return s;
}

UpdateResult<State> read_line(std::string_view line) {
    auto value = parse_ordered_json(line);
    if (!value) return std::unexpected(UpdateError::json(value.error()));
    // Exactly two members, so a line with an extra key is refused even when state and checksum
    // match.
    if (!value->is_object() || value->size() != 2 || !value->contains("state") || !value->contains("checksum"))
        return std::unexpected(shape_error("expected exactly the members state and checksum"));
    const auto& checksum = (*value)["checksum"];
    if (!checksum.is_string()) return std::unexpected(shape_error("checksum must be a string"));
    auto state = state_from_json((*value)["state"]);
    if (!state) return std::unexpected(state.error());
    // Taken over the state written again, so spacing in the line is no fault
    // but any change of a value is.
    if (sha256_hex(compact_state_json(*state)) != checksum.get_ref<const std::string&>())
        return std::unexpected(UpdateError::message(corrupt_journal_text));
    // Checked after the checksum, so an over-long list that was faithfully written still counts as
    // corrupt.
    if (state->failed.size() > max_failed_releases)
        return std::unexpected(UpdateError::message(corrupt_journal_text));
    return state;
}

} // namespace

std::string compact_state_json(const State& state) { return dump_json(state_to_json(state)); }

std::string journal_line(const State& state) {
    std::string compact = compact_state_json(state);
    std::string line;
    // The 96 spare bytes cover the wrapper text (25 characters) and the 64 hex digits of the
    // digest.
    line.reserve(compact.size() + 96);
    // Written by hand around the compact state so the checksum covers exactly
    // the text that is stored.
    line += "{\"state\":";
    line += compact;
    line += ",\"checksum\":\"";
    line += sha256_hex(compact);
    line += "\"}\n";
    return line;
}

UpdateResult<JournalContent> parse_journal(std::string_view bytes) {
    // The size limit applies to the whole input before any line is parsed.
    if (bytes.size() > max_journal_bytes) return std::unexpected(UpdateError::message(journal_maintenance_text));
    JournalContent content;
    std::size_t start = 0;
    // Only text ended by a newline forms a line: for "A\nB" only A is read and good_length is 2,
    // leaving the partial B outside.
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
        auto state = read_line(bytes.substr(start, end - start));
        // One bad line fails the whole journal, even if later lines are good.
        if (!state) return std::unexpected(state.error());
        content.state = std::move(*state);
        content.good_length = end + 1;
    }
    // With no newline in the input, no line is read and content stays as constructed.
    return content;
}

} // namespace vade::update
