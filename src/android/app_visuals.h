// The analysed app list made readable: when each app was last used, and the
// display name and a 96 x 96 icon where the phone can give them, through a
// small dex helper pushed to the phone, run in batches and removed again.
// Whatever cannot be read leaves the apps as they were and adds a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/phone_job.h"
#include "base/json.h"
#include "base/target.h"

namespace vade {

inline constexpr std::string_view visuals_helper_file = "android-helper/app-visuals-r12.dex";
inline constexpr std::size_t visuals_batch_size = 16;
inline constexpr std::size_t max_visuals_apps = 1200;
inline constexpr std::size_t max_visuals_output_bytes = 4194304;
inline constexpr std::size_t max_icon_text_chars = 150000;
inline constexpr std::size_t max_label_text_chars = 4096;
inline constexpr std::size_t max_icons_total_chars = 6291456;

struct AppVisual {
    std::optional<std::string> label;
    std::optional<std::string> icon;   // a data URL

    bool operator==(const AppVisual&) const = default;
};

// The helper's results for one batch, from its standard output; or the
// sentence that stops the run. Every package of `batch` has a result.
std::expected<std::map<std::string, AppVisual>, std::string> read_visuals_batch(
    std::string_view output, std::uint32_t user, const std::vector<std::string>& batch);

// The phone's file for one run of the helper; `id` is 32 lowercase hex digits.
std::string visuals_phone_path(std::string_view id);

// The analysis reply with `lastUsed`, `label`, `icon` and `warnings` added.
// `id` names the run's file on the phone (a fresh random id).
std::expected<json, std::string> app_visuals_task(const PhoneJob& job, const Target& target, json document,
                                                  std::string_view id);

} // namespace vade
