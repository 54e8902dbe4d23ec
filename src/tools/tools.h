// The twelve outside tools the workbench runs, where each is looked for, and
// running one by its kind. Nothing is cached: every search reads the
// settings copy, the pointer file and the environment again.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/outside_tools.h"
#include "platform/tool_paths.h"
#include "tools/tool_context.h"
#include "tools/tool_runner.h"

namespace vade {

enum class ToolGroup { android, iphone };

std::string_view tool_name(ToolKind kind);   // "adb", "idevicesyslog" ...
ToolGroup tool_group(ToolKind kind);
std::string_view tool_group_name(ToolGroup group);   // "android", "iphone"

// Source labels, as the tool table shows them.
namespace tool_source {
inline constexpr std::string_view configured = "configurada";
inline constexpr std::string_view installed = "instalada";
inline constexpr std::string_view sdk = "sdk";
inline constexpr std::string_view bundled = "embutida";
inline constexpr std::string_view system = "sistema";
} // namespace tool_source

struct ResolvedTool {
    std::filesystem::path path;
    std::string_view source;
};

// Android tools: the configured folder, the installed platform tools, the
// SDK (ANDROID_SDK_ROOT, ANDROID_HOME, the per-user SDK), PATH. iPhone tools:
// the configured folder, the runtime bundle, PATH. Relative folders are
// passed over; the first regular file (links followed) wins.
std::optional<ResolvedTool> resolve_tool(const ToolContext& ctx, ToolKind kind, const ToolEnvironment& env);
std::optional<ResolvedTool> resolve_tool(const ToolContext& ctx, ToolKind kind);

bool tool_available(const ToolContext& ctx, ToolKind kind);

// Twelve rows in tool order: {group, name, path|null, source|null}.
json tools_status(const ToolContext& ctx, const ToolEnvironment& env);
json tools_status(const ToolContext& ctx);

// Finds the tool and runs it under the context's cancel flag. The failure is
// the sentence the page shows.
std::expected<ToolOutput, std::string> run_tool(const ToolContext& ctx, ToolKind kind,
                                                const std::vector<std::string>& args, std::uint32_t timeout_seconds);

} // namespace vade

namespace vade {

// The device subsystems' view of a request's tool search and runner. The
// environment is read fresh for every search unless one is given (tests).
class ContextTools final : public OutsideTools {
public:
    explicit ContextTools(ToolContext ctx, std::optional<ToolEnvironment> env = std::nullopt)
        : ctx_(std::move(ctx)), env_(std::move(env)) {}

    bool available(ToolKind kind) const override;
    std::expected<ToolOutput, std::string> run(ToolKind kind, const std::vector<std::string>& args,
                                               std::uint32_t timeout_seconds) const override;
    std::optional<std::filesystem::path> locate(ToolKind kind) const override;
    std::expected<ToolOutput, std::string> run_program(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::uint32_t timeout_seconds) const override;

private:
    ToolContext ctx_;
    std::optional<ToolEnvironment> env_;
};

} // namespace vade
