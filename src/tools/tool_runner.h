// The one runner for outside programs that run to completion: no input,
// capped outputs, a deadline chosen by the caller and the operation's cancel
// flag watched. On cancel, deadline or overflow the program and everything it
// started are killed before the runner returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/cancel_flag.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::size_t tool_stdout_cap = 4 * 1024 * 1024;
inline constexpr std::size_t tool_stderr_cap = 256 * 1024;

// Runs `program` (a full path) with `args` as separate arguments. The failure
// is the sentence the page shows.
std::expected<ToolOutput, std::string> run_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::uint32_t timeout_seconds, const CancelFlag& cancel);

} // namespace vade
