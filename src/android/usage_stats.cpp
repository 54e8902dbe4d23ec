#include "android/usage_stats.h"

#include <functional>
#include <unordered_map>
#include <vector>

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

// Lines are split at Unicode white space. Nearly every line of a dump is
// ASCII, whose white space is these six characters: such a line is split
// here rather than by asking ICU about each of its bytes, a reading that
// made the reader several times slower.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view line, bool ascii) {
    if (!ascii) return trim_white_space(line);
    while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
    return line;
}

void split_words(std::string_view line, bool ascii, std::vector<std::string_view>& words) {
    if (!ascii) {
        words = split_white_space(line);
        return;
    }
    words.clear();
    for (std::size_t i = 0;;) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        if (i == line.size()) return;
        const std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        words.push_back(line.substr(start, i - start));
    }
}

// The latest use per package, looked up by a view of the name with no copy:
// a dump repeats a few hundred names tens of thousands of times.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using LatestUses = std::unordered_map<std::string, LastUse, NameHash, std::equal_to<>>;

// The user a trimmed line like "user=10" opens, if it is one.
std::optional<std::uint32_t> section_user(std::string_view trimmed) {
    if (!trimmed.starts_with("user=")) return std::nullopt;
    return parse_u32_text(trimmed.substr(5));
}

// Adds the use one line of the asked section records, if it records one.
// `words` is room for the line's words.
void read_use(std::string_view line, bool ascii, std::vector<std::string_view>& words, LatestUses& uses) {
    split_words(line, ascii, words);
    std::optional<std::string_view> name;
    bool foreground = false;
    for (std::string_view word : words) {
        if (!name && word.starts_with("package=")) name = word.substr(8);
        foreground = foreground || word == "type=ACTIVITY_RESUMED" || word == "type=MOVE_TO_FOREGROUND";
    }
    if (!name || !is_valid_package_name(*name)) return;

    const std::string_view key = foreground ? "time=\"" : "lastTimeUsed=\"";
    const std::size_t key_at = line.find(key);
    if (key_at == std::string_view::npos) return;
    const std::string_view quoted = line.substr(key_at + key.size());
    if (quoted.size() < 20 || quoted[19] != '"' || !is_usage_time(quoted.substr(0, 19))) return;
    const std::string_view at = quoted.substr(0, 19);

    // The latest time wins; of equal times, the first read stays.
    auto entry = uses.find(*name);
    if (entry == uses.end())
        uses.emplace(*name, LastUse{std::string(at), foreground ? "activity" : "usage-stats"});
    else if (entry->second.at < at)
        entry->second = {std::string(at), foreground ? "activity" : "usage-stats"};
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
    LatestUses uses;
    std::vector<std::string_view> words;
    bool found = false;
    std::optional<std::uint32_t> section;
    std::string_view rest = *text;
    for (bool more = true; more;) {
        const std::size_t nl = rest.find('\n');
        more = nl != std::string_view::npos;
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(more ? nl + 1 : rest.size());

        const bool ascii = is_all_ascii(line);
        const std::string_view text = trimmed(line, ascii);
        if (text.empty()) continue;   // a blank line stays in its section
        if (auto opened = section_user(text)) {
            section = opened;
            found = found || *opened == user;
        } else if (text.data() == line.data()) {   // an unindented line closes it
            section.reset();
        } else if (section == user) {
            read_use(line, ascii, words, uses);
        }
    }
    if (!found) return std::nullopt;
    return std::map<std::string, LastUse>(uses.begin(), uses.end());
}

} // namespace vade
