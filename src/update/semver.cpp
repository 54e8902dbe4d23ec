/*
 * Parses SemVer text in three steps: it peels off build metadata after the first "+", then the
 * pre-release after the first "-" in what remains, then requires exactly three dot-separated
 * numbers. Numbers stay as digit strings, so compare_semver orders them by length and then by text
 * instead of converting them, and no version is too large to compare. Build metadata is validated
 * and kept but never compared.
 */
#include "update/semver.h"

#include <algorithm>

#include "base/ascii.h"

namespace vade::update {
namespace {

bool is_identifier_char(char c) { return is_ascii_alnum(c) || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_digit); }

// Keeps the digits as text: "0" passes, while "01" and "" do not, and `name` only labels the
// error.
std::expected<std::string, std::string> parse_number(std::string_view part, const char* name) {
    if (part.empty()) return std::unexpected(std::string(name) + " version is empty");
    if (!all_digits(part)) return std::unexpected(std::string(name) + " version is not a number");
    if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(name) + " version has a leading zero");
    return std::string(part);
}

// Two numbers written without leading zeros: the longer is larger.
std::strong_ordering compare_numeric(std::string_view x, std::string_view y) {
    // Without leading zeros, the longer string is the larger number, so "10" beats "9" on length
    // alone; equal lengths compare as text, which for digits matches numeric order.
    if (auto c = x.size() <=> y.size(); c != 0) return c;
    return x.compare(y) <=> 0;
}

// Always returns at least one piece and keeps empty ones: "1..2" gives "1", "", "2", and "" gives
// a single empty piece, which the callers reject.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        auto dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

} // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // Build metadata is split off first because it may itself contain "-", which must not then
    // start a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        std::string_view build = core.substr(plus + 1);
        for (auto id : split_dots(build)) {
            if (id.empty()) return std::unexpected(std::string("empty build identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char))
                return std::unexpected(std::string("invalid character in build metadata"));
        }
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    // The first "-" left in the core starts the pre-release; any later hyphens are ordinary
    // identifier characters.
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split_dots(core.substr(dash + 1))) {
            if (id.empty()) return std::unexpected(std::string("empty pre-release identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char))
                return std::unexpected(std::string("invalid character in pre-release"));
            // Numeric pre-release identifiers may not have leading zeros, but alphanumeric ones
            // such as "0a" may.
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return std::unexpected(std::string("pre-release number has a leading zero"));
            v.pre_release.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
    auto major = parse_number(parts[0], "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(parts[1], "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(parts[2], "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = compare_numeric(a.major, b.major); c != 0) return c;
    if (auto c = compare_numeric(a.minor, b.minor); c != 0) return c;
    if (auto c = compare_numeric(a.patch, b.patch); c != 0) return c;
    // When either side lacks a pre-release, two plain versions compare equal; otherwise the plain
    // one (true) is greater, so 1.0.0 is greater than 1.0.0-rc.1.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const auto &x = a.pre_release[i], &y = b.pre_release[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            if (auto c = compare_numeric(x, y); c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // When all shared fields are equal, the longer list wins, so 1.0.0-alpha is less than
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace vade::update
