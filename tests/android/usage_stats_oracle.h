// A second reading of a usage-statistics dump, written apart from the
// product's: it splits every line into words, takes a section's line as one
// word, checks dates with the standard calendar and picks each package's
// latest use only after every line is read. The tests and the fuzz target
// hold the product's reading to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/phone_values.h"
#include "android/usage_stats.h"
#include "base/white_space.h"

namespace vade::testing {

// "YYYY-MM-DD HH:MM:SS", a real day from the year 2000 on and a real time.
inline bool oracle_usage_time(std::string_view t) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) return false;
    const auto number = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(t.substr(at, n))); };
    const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    return number(0, 4) >= 2000 && day.ok() && number(11, 2) <= 23 && number(14, 2) <= 59 && number(17, 2) <= 59;
}

struct OracleSighting {
    std::string name;
    LastUse use;
};

// The use one line of the asked section records, if any.
inline std::optional<OracleSighting> oracle_line_use(std::string_view line) {
    const std::vector<std::string_view> words = split_white_space(line);
    std::optional<std::string_view> name;
    bool foreground = false;
    for (std::string_view word : words) {
        if (!name && word.substr(0, 8) == "package=") name = word.substr(8);
        if (word == "type=ACTIVITY_RESUMED" || word == "type=MOVE_TO_FOREGROUND") foreground = true;
    }
    if (!name || !is_valid_package_name(*name)) return std::nullopt;
    const std::string key = foreground ? "time=\"" : "lastTimeUsed=\"";
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = line.substr(at + key.size());
    if (after.size() < 20 || after[19] != '"' || !oracle_usage_time(after.substr(0, 19))) return std::nullopt;
    return OracleSighting{std::string(*name), {std::string(after.substr(0, 19)), foreground ? "activity" : "usage-stats"}};
}

inline std::optional<std::map<std::string, LastUse>> oracle_usage_stats(std::optional<std::string_view> text,
                                                                         std::uint32_t user) {
    if (!text || text->size() > 8388608) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text->find('\n', start);
        lines.push_back(text->substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    bool seen = false, in_user = false;
    std::vector<OracleSighting> sightings;
    for (std::string_view line : lines) {
        const std::vector<std::string_view> words = split_white_space(line);
        if (words.empty()) continue;
        if (words.size() == 1 && words[0].starts_with("user=")) {
            if (auto opened = parse_u32_text(words[0].substr(5))) {
                in_user = *opened == user;
                seen = seen || in_user;
                continue;
            }
        }
        if (words[0].data() == line.data()) {
            in_user = false;
        } else if (in_user) {
            if (auto sighting = oracle_line_use(line)) sightings.push_back(std::move(*sighting));
        }
    }
    if (!seen) return std::nullopt;

    std::map<std::string, LastUse> latest;
    for (const auto& s : sightings) {
        const auto it = latest.find(s.name);
        if (it == latest.end() || it->second.at < s.use.at) latest[s.name] = s.use;
    }
    return latest;
}

} // namespace vade::testing
