// Takes a command's arguments out of the page's argument object, one key at a
// time, with the refusal texts the pages see.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vade {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const InvokeBody& body) : command_(command), body_(body) {}

    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    // Any JSON value; the body that reads it does its own decoding.
    std::expected<json, std::string> value(std::string_view key) const;

    // "invalid args `{key}` for command `{command}`: {detail}"
    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    std::expected<const json*, std::string> find(std::string_view key) const;

    std::string_view command_;
    const InvokeBody& body_;
};

// How a received value is named in "invalid type: {}, expected {}" and
// "invalid value: {}, expected {}".
std::string describe_json_value(const json& v);

} // namespace vade
