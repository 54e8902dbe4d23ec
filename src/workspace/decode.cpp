/*
 * Builds the English decoder messages declared in decode.h and reads the scalar field types,
 * value-list indices and variant tags that the record templates there call. Each reader either
 * writes its out-parameter and returns an empty success, or returns a message built here for the
 * caller to pass up unchanged. The messages are composed: describe_value names the received value,
 * name_list renders the expected names, and the *_message helpers join them. For example,
 * invalid_type_message on the integer 5 expecting "a string" gives "invalid type: integer `5`,
 * expected a string".
 */
#include "workspace/decode.h"

#include <charconv>
#include <limits>

namespace vade {
namespace {

// Upper bound for the u32 reader, widened to 64 bits so it compares directly with the values json
// hands back.
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::string float_text(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    // If to_chars reports an error the text starts empty; 64 bytes is more than the shortest form
    // of any double needs.
    std::string text(buf, ec == std::errc{} ? end : buf);
    // Shortest round-trip digits; an integral value keeps a ".0" so that the
    // message still reads as a fraction ("2.0", not "2").
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string in_backquotes(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    out += name;
    out += '`';
    return out;
}

} // namespace

std::string describe_value(const json& value) {
    // Each case names the value's JSON type and, for scalars, its value in backquotes, e.g.
    // "boolean `true`" or "floating point `0.5`"; containers are named only by kind.
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
        return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
        // JSON's own escaping: quotes, backslashes and control characters.
        return "string " + dump_json(value);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    // The discarded type breaks out of the switch and is reported as "unit".
    return "unit";
}

// With three names the result is "one of `a`, `b`, `c`"; with an empty span it is just "one of ".
std::string name_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return in_backquotes(names[0]);
    if (names.size() == 2) return in_backquotes(names[0]) + " or " + in_backquotes(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += in_backquotes(names[i]);
    }
    return out;
}

std::string missing_field_message(std::string_view key) {
    return "missing field " + in_backquotes(key);
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> expected) {
    return "unknown field " + in_backquotes(key) + ", expected " + name_list(expected);
}

std::string unknown_field_no_fields_message(std::string_view key) {
    return "unknown field " + in_backquotes(key) + ", there are no fields";
}

std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> expected) {
    return "unknown variant " + in_backquotes(given) + ", expected " + name_list(expected);
}

std::string invalid_type_message(const json& value, std::string_view expected) {
    std::string out = "invalid type: " + describe_value(value) + ", expected ";
    out += expected;
    return out;
}

std::string invalid_value_message(std::string_view description, std::string_view expected) {
    std::string out = "invalid value: ";
    out += description;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    std::string out = "invalid length " + std::to_string(length) + ", expected ";
    out += expected;
    return out;
}

std::string with_elements(std::string_view what, std::size_t count) {
    std::string out(what);
    // Picks the singular only for exactly one: with_elements("struct T", 1) gives "struct T with 1
    // element", and a count of 0 gives "0 elements".
    out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
    return out;
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

DecodeStatus read_field(const json& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
    out = value.get_ref<const std::string&>();
    return {};
}

DecodeStatus read_field(const json& value, bool& out) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_message(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

// Both JSON integer kinds are accepted as long as the value fits 0..4294967295; a float such as
// 1.0 fails on type, not on value.
DecodeStatus read_field(const json& value, std::uint32_t& out) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // 4294967296 arrives as unsigned and gives "invalid value: integer `4294967296`, expected
        // u32".
        if (v > u32_max) return std::unexpected(invalid_value_message(describe_value(value), "u32"));
        out = static_cast<std::uint32_t>(v);
        return {};
    }
    // Negative numbers come in as the signed kind, so -1 gives "invalid value: integer `-1`,
    // expected u32".
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > u32_max)
            return std::unexpected(invalid_value_message(describe_value(value), "u32"));
        out = static_cast<std::uint32_t>(v);
        return {};
    }
    return std::unexpected(invalid_type_message(value, "u32"));
}

// Null clears the optional; any other value engages it and is read by the plain reader, so a wrong
// type gives the same message as for a required field.
DecodeStatus read_field(const json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return read_field(value, out.emplace());
}

DecodeStatus read_field(const json& value, std::optional<std::uint32_t>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return read_field(value, out.emplace());
}

// Accepts any value, null included, so this reader never fails.
DecodeStatus read_field(const json& value, json& out) {
    out = value;
    return {};
}

// Returns the position of the matching name, which read_field<E> casts straight to the enum, so
// the names must follow the enum's order.
std::expected<std::size_t, std::string> read_list_index(const json& value, std::span<const std::string_view> names) {
    auto lookup = [&](const std::string& text) -> std::expected<std::size_t, std::string> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return i;
        return std::unexpected(unknown_variant_message(text, names));
    };
    if (value.is_string()) return lookup(value.get_ref<const std::string&>());
    if (value.is_object()) {
        // Both {} and a map with two keys are refused before any name is looked up.
        if (value.size() != 1) return std::unexpected(invalid_value_message("map", "map with a single key"));
        auto member = value.begin();
        // The key is checked before its value, so {"bad": 1} reports the unknown variant and not
        // the type of 1.
        auto index = lookup(member.key());
        if (!index) return index;
        const json& unit = *member;
        // The value under the name must be null or an empty map; {"a": 1} gives "invalid type:
        // integer `1`, expected unit".
        if (!unit.is_null() && !(unit.is_object() && unit.empty()))
            return std::unexpected(invalid_type_message(unit, "unit"));
        return index;
    }
    return std::unexpected(invalid_type_message(value, "string or map"));
}

namespace decode_detail {

std::expected<std::size_t, std::string> read_tag(const json& tag, std::span<const std::string_view> names,
                                                 bool index_allowed) {
    // A string tag is always matched by name, whatever index_allowed says.
    if (tag.is_string()) {
        const auto& text = tag.get_ref<const std::string&>();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return i;
        return std::unexpected(unknown_variant_message(text, names));
    }
    if (index_allowed) {
        // Negative integers, floats and other kinds fall through to the "variant identifier" type
        // message.
        bool non_negative = tag.is_number_unsigned() || (tag.is_number_integer() && tag.get<std::int64_t>() >= 0);
        if (non_negative) {
            auto i = tag.get<std::uint64_t>();
            if (i < names.size()) return static_cast<std::size_t>(i);
            // With three alternatives, the tag 5 gives "invalid value: integer `5`, expected
            // variant index 0 <= i < 3".
            return std::unexpected(invalid_value_message(
                describe_value(tag), "variant index 0 <= i < " + std::to_string(names.size())));
        }
    }
    return std::unexpected(invalid_type_message(tag, "variant identifier"));
}

} // namespace decode_detail
} // namespace vade
