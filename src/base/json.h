// The one strict reader for JSON that comes from outside the process (the page,
// tools, phones, HTTP bodies, files), and the one writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vade {

using json = nlohmann::json;                 // objects keep keys in ascending byte order
using ordered_json = nlohmann::ordered_json; // for the few values whose member order is fixed

struct JsonLimits {
    std::size_t max_depth = 128;   // nesting of arrays and objects
    bool refuse_duplicates = true; // a key given twice in one object
};

// Compact JSON text already written, and valid by construction: a reply
// sends it as it is instead of dumping a value. Only writers that produce
// exactly what dump_json would make one.
struct RawJson {
    std::string text;
};

// Parses exactly one JSON value; white space may surround it, nothing else.
// Integers stay integers (signed or unsigned), fractions and exponents become
// floats, strings must be valid UTF-8. The error is a short English phrase
// with the byte offset.
std::expected<json, std::string> parse_json(std::string_view text, JsonLimits limits = {});
std::expected<ordered_json, std::string> parse_ordered_json(std::string_view text, JsonLimits limits = {});

// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);

// Pieces for a writer that makes RawJson: each appends exactly what
// dump_json writes for the same value.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);

// The text of `object`'s member `key`; nothing when `object` is no object,
// has no such member, or holds something other than a string there.
std::optional<std::string> string_member(const json& object, std::string_view key);

} // namespace vade
