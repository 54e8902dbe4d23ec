// Takes a command's arguments out of the page's argument object, one key at a
// time, with the refusal texts the pages see. Values are read with the
// workbench decoder's field readers, so both speak one vocabulary.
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

    std::expected<bool, std::string> boolean(std::string_view key) const { return take<bool>(key); }
    std::expected<std::string, std::string> text(std::string_view key) const { return take<std::string>(key); }
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const { return take<std::uint32_t>(key); }
    // Any JSON value; the body that reads it does its own decoding.
    std::expected<json, std::string> value(std::string_view key) const { return take<json>(key); }

    // "invalid args `{key}` for command `{command}`: {detail}"
    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    template <class T>
    std::expected<T, std::string> take(std::string_view key) const;
    std::expected<const json*, std::string> find(std::string_view key) const;

    std::string_view command_;
    const InvokeBody& body_;
};

} // namespace vade
