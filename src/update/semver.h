// Semantic versions (SemVer 2.0.0 syntax) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vade::update {

struct SemVer {
    // Digits without leading zeros; SemVer sets no bound on their size.
    std::string major, minor, patch;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::string build;                    // after "+"; ignored by the order

    bool is_plain() const { return pre_release.empty() && build.empty(); }
};

// The error says why `text` is not a semantic version.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// SemVer precedence: numbers first, a pre-release below its plain version,
// identifiers compared field by field; build metadata does not count.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

} // namespace vade::update
