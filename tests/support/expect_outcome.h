// One check for a table row that expects either a value or a failure text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

namespace vade::testing {

// `project` maps the value before it is compared (a list to its size ...).
template <class T, class W, class Project = std::identity>
void expect_outcome(const std::expected<T, std::string>& got, const std::expected<W, std::string>& want,
                    std::string_view name, Project project = {}) {
    if (!want) {
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), want.error()) << name;
        return;
    }
    ASSERT_TRUE(got) << name << ": " << got.error();
    if constexpr (!std::is_void_v<T>) EXPECT_EQ(project(*got), *want) << name;
}

// A row whose empty text means success.
inline std::expected<void, std::string> passes_or(std::string_view error) {
    if (error.empty()) return {};
    return std::unexpected(std::string(error));
}

} // namespace vade::testing
