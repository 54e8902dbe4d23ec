// The outside tools as the device subsystems see them: which tool, what a
// finished run gave, and the one interface they run tools through. The search
// and the runner behind it belong to the workbench; device code stays free of
// the request's settings and tests hand it a scripted stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vade {

// The fixed tool index, in its order.
enum class ToolKind : std::uint8_t {
    adb,
    fastboot,
    idevice_id,
    ideviceinfo,
    idevicepair,
    afcclient,
    idevicecrashreport,
    idevicediagnostics,
    idevicesyslog,
    ideviceenterrecovery,
    idevicerestore,
    irecovery,
};

inline constexpr std::array<ToolKind, 12> all_tool_kinds = {
    ToolKind::adb,          ToolKind::fastboot,           ToolKind::idevice_id,         ToolKind::ideviceinfo,
    ToolKind::idevicepair,  ToolKind::afcclient,          ToolKind::idevicecrashreport, ToolKind::idevicediagnostics,
    ToolKind::idevicesyslog, ToolKind::ideviceenterrecovery, ToolKind::idevicerestore,  ToolKind::irecovery,
};

// A finished run. It always holds the whole output: a run over the caps
// fails instead.
struct ToolOutput {
    std::int32_t code = 0;   // exit code; a child ended by a signal gives 128 + the signal
    std::string stdout;      // lossy UTF-8
    std::string stderr;      // lossy UTF-8
};

// The output's stdout when the tool exited 0, else the standard refusal
// naming the exit code. stderr is dropped either way.
std::expected<std::string, std::string> check_tool_exit(const ToolOutput& output);

// Finding and running tools for one operation, under its cancel flag.
class OutsideTools {
public:
    virtual ~OutsideTools() = default;
    // Whether the tool search finds the tool. Never fails.
    virtual bool available(ToolKind kind) const = 0;
    // Runs the tool with `args` as separate arguments (never through a
    // shell). A ToolOutput whatever the exit code, or the sentence the page
    // shows.
    virtual std::expected<ToolOutput, std::string> run(ToolKind kind, const std::vector<std::string>& args,
                                                       std::uint32_t timeout_seconds) const = 0;
    // The full path the tool search finds, or nothing.
    virtual std::optional<std::filesystem::path> locate(ToolKind kind) const = 0;
    // Runs a program that is not one of the tools (a full path), under the
    // same cancel flag, caps and sentences.
    virtual std::expected<ToolOutput, std::string> run_program(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::uint32_t timeout_seconds) const = 0;
};

} // namespace vade
