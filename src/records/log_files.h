// Log files the technician loads from disk for review: picked in the native
// dialog, read whole as UTF-8 text within per-kind and per-request limits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/dialogs.h"
#include <vector>

namespace vade {

inline constexpr std::size_t max_log_files = 50;
inline constexpr std::size_t max_log_total = 25'165'824;
inline constexpr std::string_view log_file_unavailable = "Arquivo indisponível.";
inline constexpr std::string_view log_file_over_limit = "O arquivo excede o limite de importação.";

// What one kind of log accepts: its extensions in the dialog filter's
// order and its largest single file.
struct LogFileRules {
    std::vector<std::string> extensions;
    std::size_t limit = 0;
};
LogFileRules uart_log_rules();
LogFileRules panic_log_rules();

// {"files": [{"name", "text"}]} in the dialog's order, null when the dialog
// was closed without a choice, or the first failure's sentence.
std::expected<json, std::string> open_log_files(Dialogs& dialogs, const LogFileRules& rules);

} // namespace vade
