/*
 * Parses the printed text of `adb devices -l` into device records and of `fastboot devices` into
 * serials. parse_adb_devices walks the trimmed lines and requires the header before any device
 * line. It splits each device line on white space, turns the second word into a state through
 * device_state, and reads the first model: and transport_id: tokens. Both parsers reject the whole
 * text on one bad line rather than skipping it.
 */
#include "android/adb_devices.h"

#include <algorithm>

#include "android/phone_values.h"
#include "base/white_space.h"

namespace vade {
namespace {

constexpr std::string_view header = "List of devices attached";
constexpr std::string_view model_prefix = "model:";
constexpr std::string_view transport_prefix = "transport_id:";

// The caller guarantees at least two tokens. adb prints "no permissions" as two words, so that
// pair becomes "no_permissions", and any other unlisted word becomes "unknown".
std::string device_state(const std::vector<std::string_view>& tokens) {
    std::string_view word = tokens[1];
    for (std::string_view known : {"device", "offline", "unauthorized", "recovery", "sideload", "bootloader"}) {
        if (word == known) return std::string(word);
    }
    if (word == "no" && tokens.size() > 2 && tokens[2] == "permissions") return "no_permissions";
    return "unknown";
}

} // namespace

std::expected<std::vector<AndroidDevice>, AndroidErrorCode> parse_adb_devices(std::string_view out) {
    if (out.size() > max_adb_devices_bytes) return std::unexpected(AndroidErrorCode::OUTPUT_LIMIT);
    const auto invalid = std::unexpected(AndroidErrorCode::INVALID_RESPONSE);

    std::vector<AndroidDevice> devices;
    bool header_seen = false;
    for (std::string_view line : trimmed_lines(out)) {
        // A header line that comes again after devices is only noted once more, not refused.
        if (line == header) {
            header_seen = true;
            continue;
        }
        if (!header_seen) return invalid;

        auto tokens = split_white_space(line);
        // The count check runs before the push, so the line that would be the 129th device fails
        // the whole list.
        if (!is_valid_serial(tokens[0]) || tokens.size() < 2 || devices.size() == max_listed_devices) return invalid;
        if (std::ranges::any_of(devices, [&](const AndroidDevice& d) { return d.serial == tokens[0]; })) return invalid;

        AndroidDevice device{std::string(tokens[0]), device_state(tokens), std::nullopt, std::nullopt};
        bool model_seen = false, transport_seen = false;
        // Tokens from index 2 on are attributes. Only the first model: and the first transport_id:
        // token count; later repeats are ignored. A model longer than max_model_bytes still uses
        // up the first model token but leaves model empty, and transport_id takes whatever
        // parse_u32_text yields.
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            std::string_view t = tokens[i];
            if (!model_seen && t.starts_with(model_prefix)) {
                model_seen = true;
                std::string_view rest = t.substr(model_prefix.size());
                if (rest.size() <= max_model_bytes) {
                    std::string model(rest);
                    // "model:A_B" gives the model "A B".
                    std::ranges::replace(model, '_', ' ');
                    device.model = std::move(model);
                }
            } else if (!transport_seen && t.starts_with(transport_prefix)) {
                transport_seen = true;
                device.transport_id = parse_u32_text(t.substr(transport_prefix.size()));
            }
        }
        devices.push_back(std::move(device));
    }
    // Empty text, or text without the header, is an invalid response rather than an empty list.
    if (!header_seen) return invalid;
    return devices;
}

std::optional<std::vector<std::string>> parse_fastboot_devices(std::string_view out, std::size_t room) {
    std::vector<std::string> serials;
    for (std::string_view line : trimmed_lines(out)) {
        // Only the first word of a line is used; anything after it is ignored. Once `room` serials
        // are held, any further line fails the whole list, so `room` 0 refuses any non-empty
        // listing.
        auto serial = split_white_space(line).front();
        if (!is_valid_serial(serial) || serials.size() == room) return std::nullopt;
        serials.emplace_back(serial);
    }
    return serials;
}

} // namespace vade
