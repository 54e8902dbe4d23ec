// The readings an unlocked iPhone in normal mode gives: diagnostics and
// cameras (raw tool output for the analysis service), the installed apps
// (the bundle's listing program, run only after its digest is checked) and
// the crash and panic logs copied off the phone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/target.h"
#include "iphone/bundled_program.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t iphone_read_timeout_seconds = 15;
inline constexpr std::uint32_t app_lister_timeout_seconds = 45;
inline constexpr std::uint32_t crash_report_timeout_seconds = 120;

// The diagnostics types, in the order they are read.
inline constexpr std::string_view diagnostics_types[] = {"GasGauge", "NAND", "WiFi"};

// Where the app-listing program and its manifest lie beneath the runtime folder.
inline constexpr std::string_view app_lister_folder = "iphone-tools";
// In the technician's workspace folder: one folder per log read beneath it.
inline constexpr std::string_view iphone_log_folders = "iphone-logs";
inline constexpr std::string_view app_lister_name = "ZurizIPhoneApps";
inline constexpr std::string_view app_lister_manifest = bundled_program_manifest;

// Bounds of one log read.
struct LogLimits {
    std::size_t max_depth = 7;          // folder levels walked
    std::size_t max_found = 250;        // paths collected
    std::size_t max_examined = 50;      // paths read, in sorted order
    std::uint64_t max_file = 2 * 1024 * 1024;
    std::uint64_t max_total = 16 * 1024 * 1024;
};

// The target is still listed in the same mode, and that mode is normal.
std::expected<void, std::string> check_read_target(const OutsideTools& tools, const Target& target);

// The tool's record whatever its exit code; only a run that failed is an error.
std::expected<ToolOutput, std::string> read_iphone_diagnostic(const OutsideTools& tools, std::string_view udid,
                                                              std::string_view type);
std::expected<ToolOutput, std::string> read_iphone_cameras(const OutsideTools& tools, std::string_view udid);

// The listing program's JSON, unchanged. The program runs from a sealed copy
// of the bytes whose SHA-256 matched the manifest.
std::expected<json, std::string> read_iphone_apps(const OutsideTools& tools, const std::filesystem::path& runtime_dir,
                                                  const Target& target);

// Copies the logs (only panics when `panics`) into a fresh folder under the
// technician's folder, reads them within the limits and removes the folder,
// whatever happened. {files, found, limited}.
std::expected<json, std::string> read_iphone_logs(const OutsideTools& tools, const std::filesystem::path& workspace_dir,
                                                  const Target& target, bool panics, const LogLimits& limits = {});

// Whether a file name's extension (after its last '.') marks a log.
bool is_log_file_name(std::string_view name);

// Depth-first walk of `folder`: log files that are regular files, never
// through a link, to the depth limit; `paths` ends with the first of them by
// log_path_less, at most the count limit, in that order, however the file
// system lists them.
std::expected<void, std::string> collect_log_files(const std::filesystem::path& folder, std::size_t depth,
                                                   std::vector<std::filesystem::path>& paths,
                                                   const LogLimits& limits = {});

// Component by component, each by its bytes; a component that is a prefix of
// another sorts first ("a/x.ips" before "a.log").
bool log_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// The walk, the sort and the reading of what a log folder holds:
// {files: [{name, text}], found, limited}. Names that are not UTF-8 become "".
std::expected<json, std::string> gather_log_files(const std::filesystem::path& folder, const LogLimits& limits = {});

} // namespace vade
