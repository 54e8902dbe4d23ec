// The technician's workbench settings: the record, its defaults, its rules,
// the text kept in the store and the object answered to the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "records/store.h"
#include "tools/tool_context.h"
#include "workspace/decode.h"

namespace vade {

enum class Theme { dark, light, gray, sand, sky };

template <>
struct ValueList<Theme> {
    static constexpr std::array<std::string_view, 5> names{"dark", "light", "gray", "sand", "sky"};
};

// Members in declaration order, which is also the order of the stored text.
// A default-constructed record is the one a technician who never saved has.
struct Settings {
    Theme theme = Theme::dark;
    bool compact = false;
    bool large_text = false;
    bool auto_open = false;
    bool notify_complete = false;
    std::string workshop;
    std::string contact;
    std::string technician;
    std::string adb_dir;    // folder of adb and fastboot, or empty
    std::string iphone_dir; // folder of the libimobiledevice tools, or empty

    bool operator==(const Settings&) const = default;
};

template <>
struct RecordDef<Settings> {
    static constexpr std::string_view what = "struct Settings";
    static constexpr auto fields = std::tuple{
        field("theme", &Settings::theme),
        field("compact", &Settings::compact),
        field("large_text", &Settings::large_text),
        field("auto_open", &Settings::auto_open),
        field("notify_complete", &Settings::notify_complete),
        field("workshop", &Settings::workshop),
        field("contact", &Settings::contact),
        field("technician", &Settings::technician),
        field("adb_dir", &Settings::adb_dir),
        field("iphone_dir", &Settings::iphone_dir),
    };
};

inline constexpr std::string_view settings_text_message = "Nome, contato e técnico devem ter até 300 caracteres.";
inline constexpr std::string_view settings_folder_message = "Selecione uma pasta absoluta para as ferramentas.";
// Every defect of the stored text is reported as the store being unreadable.
inline constexpr std::string_view settings_stored_message = store_failure;

// Success, or the sentence of the first rule broken: the three texts at most
// 300 characters without control characters, then the two folders empty or
// absolute, at most 1024 bytes, without control characters.
std::expected<void, std::string> validate_settings(const Settings& settings);

// The stored form: compact JSON, the ten members in declaration order.
std::string settings_to_stored_text(const Settings& settings);

// Reads the stored form: one JSON object with exactly the ten members, no key
// twice, nothing but white space after it. Does not validate; the caller does.
std::expected<Settings, std::string> parse_stored_settings(std::string_view text);

// The reply form: the ten members, keys in ascending byte order.
json settings_to_json(const Settings& settings);

// Reads the `settings` member of a request, with the decoder's messages
// ("struct Settings"). Does not validate: the record is checked when stored.
// Like the stored-text reader it takes an object only, never the array form
// of the other records.
std::expected<Settings, std::string> read_settings(const json& value);

// The two tool folders, for the tool search.
ToolSettings tool_settings(const Settings& settings);

// read_settings as a field of a request record.
DecodeStatus read_field(const json& value, Settings& out);

} // namespace vade
