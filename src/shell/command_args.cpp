#include "shell/command_args.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace vade {
namespace {

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::string float_text(double d) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
    // A whole number is still written as a fraction, so it reads as one.
    if (s.find_first_of(".na") == std::string::npos) s += ".0";
    return s;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            }
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

std::string describe_json_value(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
    }
}

std::string CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(detail);
}

std::expected<const json*, std::string> CommandArgs::find(std::string_view key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(body_)) {
        return std::unexpected(invalid(
            key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload"));
    }
    const json& args = std::get<json>(body_);
    // An argument that is not an object has no keys at all.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) return &*it;
    }
    return std::unexpected(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(invalid(key, invalid_type(**v, "a boolean")));
    return (*v)->get<bool>();
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    const json& j = **v;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (j.is_number_unsigned() && j.get<std::uint64_t>() <= max) return static_cast<std::uint32_t>(j.get<std::uint64_t>());
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= max)
        return static_cast<std::uint32_t>(j.get<std::int64_t>());
    if (j.is_number_integer())
        return std::unexpected(invalid(key, "invalid value: " + describe_json_value(j) + ", expected u32"));
    return std::unexpected(invalid(key, invalid_type(j, "u32")));
}

std::expected<json, std::string> CommandArgs::value(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    return **v;
}

} // namespace vade
