/*
 * Reads named arguments from a command's IPC body, which holds either JSON or raw bytes. find
 * locates a key in a JSON object, take converts its value with read_field, and every error names
 * the key and the command.
 */
#include "shell/command_args.h"

#include "workspace/decode.h"

namespace vade {

std::string CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    // e.g. key "serial" in command "x" gives "invalid args `serial` for command `x`: " followed by
    // the detail.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(detail);
}

std::expected<const json*, std::string> CommandArgs::find(std::string_view key) const {
    // A bytes payload has no keys, so every lookup on it fails.
    if (std::holds_alternative<std::vector<std::uint8_t>>(body_)) {
        return std::unexpected(invalid(key, "command " + std::string(command_) + " expected a value for key " +
                                                std::string(key) + " but the IPC call used a bytes payload"));
    }
    const json& args = std::get<json>(body_);
    // An argument that is not an object has no keys at all.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) return &*it;
    }
    return std::unexpected(
        invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

template <class T>
std::expected<T, std::string> CommandArgs::take(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v.error()));
    // The value starts value-initialised, and read_field's error is wrapped with the key and
    // command.
    T out{};
    if (auto read = read_field(**v, out); !read) return std::unexpected(invalid(key, read.error()));
    return out;
}

// The template is defined only here, so these four types are the only ones other files can take.
template std::expected<bool, std::string> CommandArgs::take<bool>(std::string_view) const;
template std::expected<std::string, std::string> CommandArgs::take<std::string>(std::string_view) const;
template std::expected<std::uint32_t, std::string> CommandArgs::take<std::uint32_t>(std::string_view) const;
template std::expected<json, std::string> CommandArgs::take<json>(std::string_view) const;

} // namespace vade
