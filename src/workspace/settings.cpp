#include "workspace/settings.h"

#include "base/utf8.h"
#include "platform/path_rules.h"

namespace vade {
namespace {

constexpr std::size_t max_text_chars = 300;
constexpr std::size_t max_folder_bytes = 1024;

struct TextScan {
    std::size_t chars = 0;
    bool has_control = false;
};

// Counts Unicode scalar values. Texts come from the strict JSON reader and so
// are valid UTF-8; a stray invalid byte would count as one character.
TextScan scan(std::string_view text) {
    TextScan out;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = next_utf8(text, at);
        ++out.chars;
        if (step.value && is_control_char(*step.value)) out.has_control = true;
        at = step.next;
    }
    return out;
}

bool text_ok(std::string_view text) {
    auto s = scan(text);
    return s.chars <= max_text_chars && !s.has_control;
}

// Writes the ten members in declaration order; `J` decides whether that
// order is kept (stored text) or the keys are sorted (reply form).
template <class J>
J settings_object(const Settings& settings) {
    J out = J::object();
    auto put = [&](std::string_view key, const auto& value) {
        if constexpr (ValueListEnum<std::remove_cvref_t<decltype(value)>>)
            out[std::string(key)] = std::string(to_text(value));
        else
            out[std::string(key)] = value;
    };
    std::apply([&](const auto&... f) { (put(f.key, settings.*(f.member)), ...); }, RecordDef<Settings>::fields);
    return out;
}

bool folder_ok(std::string_view folder) {
    if (folder.empty()) return true;
    return is_absolute_folder(folder) && folder.size() <= max_folder_bytes && !scan(folder).has_control;
}

} // namespace

std::expected<void, std::string> validate_settings(const Settings& settings) {
    for (const std::string* text : {&settings.workshop, &settings.contact, &settings.technician})
        if (!text_ok(*text)) return std::unexpected(std::string(settings_text_message));
    for (const std::string* folder : {&settings.adb_dir, &settings.iphone_dir})
        if (!folder_ok(*folder)) return std::unexpected(std::string(settings_folder_message));
    return {};
}

std::string settings_to_stored_text(const Settings& settings) {
    return dump_json(settings_object<ordered_json>(settings));
}

std::expected<Settings, std::string> parse_stored_settings(std::string_view text) {
    // The strict reader already refuses a repeated key and anything but white
    // space after the value.
    auto value = parse_json(text);
    if (!value) return std::unexpected(std::string(settings_stored_message));
    auto settings = read_settings(*value);
    if (!settings) return std::unexpected(std::string(settings_stored_message));
    return settings;
}

ToolSettings tool_settings(const Settings& settings) { return {settings.adb_dir, settings.iphone_dir}; }

json settings_to_json(const Settings& settings) {
    return settings_object<json>(settings);
}

DecodeStatus read_field(const json& value, Settings& out) {
    if (!value.is_object()) return std::unexpected(invalid_type_message(value, RecordDef<Settings>::what));
    return read_record_members(value, {}, out);
}

std::expected<Settings, std::string> read_settings(const json& value) {
    Settings settings;
    if (auto status = read_field(value, settings); !status) return std::unexpected(std::move(status.error()));
    return settings;
}

} // namespace vade
