#include "android/usage_stats.h"

#include <algorithm>

#include "android/phone_values.h"
#include "base/ascii.h"
#include "base/white_space.h"

namespace vade {
namespace {

int digits(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The user a line like "user=10" (trimmed) opens, if it is one.
std::optional<std::uint32_t> section_user(std::string_view line) {
    line = trim_white_space(line);
    if (!line.starts_with("user=")) return std::nullopt;
    return parse_u32_text(line.substr(5));
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line's white-space-separated words. Lines of plain ASCII, nearly all
// of a dump, are split without decoding: their only white space is ASCII.
template <class Each>
void for_each_word(std::string_view line, Each each) {
    if (std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        for (auto word : split_white_space(line)) each(word);
        return;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) each(line.substr(start, i - start));
    }
}

// The use a line of the user's section records, if it records one.
std::optional<std::pair<std::string, LastUse>> use_of(std::string_view line) {
    std::optional<std::string_view> name;
    bool foreground = false;
    for_each_word(line, [&](std::string_view word) {
        if (!name && word.starts_with("package=")) name = word.substr(8);
        if (word == "type=ACTIVITY_RESUMED" || word == "type=MOVE_TO_FOREGROUND") foreground = true;
    });
    if (!name || !is_valid_package_name(*name)) return std::nullopt;
    const std::string_view key = foreground ? "time=\"" : "lastTimeUsed=\"";
    auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    if (rest.size() < 20 || rest[19] != '"' || !is_usage_time(rest.substr(0, 19))) return std::nullopt;
    return std::pair{std::string(*name), LastUse{std::string(rest.substr(0, 19)), foreground ? "activity" : "usage-stats"}};
}

} // namespace

bool is_usage_time(std::string_view t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !is_ascii_digit(t[i]) : t[i] != want) return false;
    }
    const int year = digits(t.substr(0, 4)), month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2));
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    return digits(t.substr(11, 2)) < 24 && digits(t.substr(14, 2)) < 60 && digits(t.substr(17, 2)) <= 59;
}

std::optional<std::map<std::string, LastUse>> parse_usage_stats(std::optional<std::string_view> text,
                                                                 std::uint32_t user) {
    if (!text || text->size() > max_usage_stats_bytes) return std::nullopt;
    std::map<std::string, LastUse> uses;
    bool found = false;
    std::optional<std::uint32_t> section;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string_view::npos) end = text->size();
        const std::string_view line = text->substr(start, end - start);
        start = end + 1;

        // Most lines are indented ASCII: only their first word can open a section.
        const std::size_t lead = line.find_first_not_of(" \t\r\v\f");
        if (lead != std::string_view::npos && lead > 0 && line[lead] != 'u' &&
            static_cast<unsigned char>(line[lead]) < 0x80) {
            if (section != user) continue;
            if (auto use = use_of(line)) {
                auto [it, added] = uses.try_emplace(use->first, use->second);
                if (!added && it->second.at < use->second.at) it->second = use->second;
            }
            continue;
        }
        const std::string_view trimmed = trim_white_space(line);
        if (auto opened = section_user(line)) {
            section = opened;
            found = found || *opened == user;
            continue;
        }
        if (trimmed.empty()) continue;
        if (trimmed.data() == line.data()) {   // starts with a character that is not white space
            section.reset();
            continue;
        }
        if (section != user) continue;
        auto use = use_of(line);
        if (!use) continue;
        auto [it, added] = uses.try_emplace(use->first, use->second);
        if (!added && it->second.at < use->second.at) it->second = use->second;
    }
    if (!found) return std::nullopt;
    return uses;
}

} // namespace vade
