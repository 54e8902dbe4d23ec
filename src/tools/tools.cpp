/*
 * Maps each tool kind to its name and group, builds an ordered list of candidate folders for a
 * kind, and takes the first folder that holds a regular file with the platform's executable name.
 * resolve_tool feeds tools_status, which reports one row per kind, and it also feeds run_tool and
 * ContextTools, which run the found path through run_process under the context's cancel flag.
 * Android kinds search the configured folder, the installed pointer, three SDK places and then
 * PATH. iPhone kinds search the configured folder, the bundled runtime and then PATH. Nothing is
 * kept between calls, so each search sees current settings and environment.
 */
#include "tools/tools.h"

#include <system_error>
#include <utility>

#include "platform/path_rules.h"
#include "tools/adb_pointer.h"

namespace vade {

std::string_view tool_name(ToolKind kind) {
    switch (kind) {
    case ToolKind::adb: return "adb";
    case ToolKind::fastboot: return "fastboot";
    case ToolKind::idevice_id: return "idevice_id";
    case ToolKind::ideviceinfo: return "ideviceinfo";
    case ToolKind::idevicepair: return "idevicepair";
    case ToolKind::afcclient: return "afcclient";
    case ToolKind::idevicecrashreport: return "idevicecrashreport";
    case ToolKind::idevicediagnostics: return "idevicediagnostics";
    case ToolKind::idevicesyslog: return "idevicesyslog";
    case ToolKind::ideviceenterrecovery: return "ideviceenterrecovery";
    case ToolKind::idevicerestore: return "idevicerestore";
    case ToolKind::irecovery: return "irecovery";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

ToolGroup tool_group(ToolKind kind) {
    // Only adb and fastboot count as Android; every other kind falls into the iPhone group.
    return kind == ToolKind::adb || kind == ToolKind::fastboot ? ToolGroup::android : ToolGroup::iphone;
}

std::string_view tool_group_name(ToolGroup group) { return group == ToolGroup::android ? "android" : "iphone"; }

namespace {

using Candidates = std::vector<std::pair<std::filesystem::path, std::string_view>>;

// Skips PATH entries that split_path_list gave as unset or empty, so such an entry adds no
// candidate.
void add_if_set(Candidates& c, const std::optional<std::string>& folder, std::string_view source) {
    if (folder && !folder->empty()) c.emplace_back(*folder, source);
}

// Insertion order is the search priority, because resolve_tool stops at the first hit: a
// configured folder beats everything and PATH always comes last. The same folder can appear twice,
// for example when ANDROID_SDK_ROOT equals ANDROID_HOME; that only costs a second check.
Candidates candidate_folders(const ToolContext& ctx, ToolKind kind, const ToolEnvironment& env) {
    Candidates c;
    if (tool_group(kind) == ToolGroup::android) {
        if (!ctx.settings.adb_dir.empty()) c.emplace_back(ctx.settings.adb_dir, tool_source::configured);
        if (auto installed = read_adb_pointer(ctx.data_dir)) c.emplace_back(*installed, tool_source::installed);
        if (env.android_sdk_root) c.emplace_back(std::filesystem::path(*env.android_sdk_root) / "platform-tools", tool_source::sdk);
        if (env.android_home) c.emplace_back(std::filesystem::path(*env.android_home) / "platform-tools", tool_source::sdk);
        if (env.local_app_data) c.emplace_back(*env.local_app_data / user_sdk_platform_tools_folder(), tool_source::sdk);
    } else {
        if (!ctx.settings.iphone_dir.empty()) c.emplace_back(ctx.settings.iphone_dir, tool_source::configured);
        // Added whether or not the runtime has been unpacked; the absolute-folder check and the
        // file test in resolve_tool pass over it when it leads nowhere.
        c.emplace_back(ctx.runtime_dir / bundled_iphone_tools_folder(), tool_source::bundled);
    }
    if (env.path) {
        for (auto& folder : split_path_list(*env.path)) add_if_set(c, folder, tool_source::system);
    }
    return c;
}

} // namespace

std::optional<ResolvedTool> resolve_tool(const ToolContext& ctx, ToolKind kind, const ToolEnvironment& env) {
    const std::string file = executable_file_name(tool_name(kind));
    for (const auto& [folder, source] : candidate_folders(ctx, kind, env)) {
        // Relative folders are skipped so a search never depends on the working directory; a PATH
        // entry such as bin is passed over.
        if (!is_absolute_folder(folder.native())) continue;
        auto candidate = folder / file;
        // The error_code overload turns a missing or unreadable path into false instead of
        // throwing, so the search moves on to the next folder; links are followed.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return ResolvedTool{candidate, source};
    }
    return std::nullopt;
}

std::optional<ResolvedTool> resolve_tool(const ToolContext& ctx, ToolKind kind) {
    return resolve_tool(ctx, kind, ToolEnvironment::current());
}

bool tool_available(const ToolContext& ctx, ToolKind kind) { return resolve_tool(ctx, kind).has_value(); }

// Resolves every kind afresh; a tool that is not found gives JSON null for both path and source
// instead of leaving the keys out.
json tools_status(const ToolContext& ctx, const ToolEnvironment& env) {
    json rows = json::array();
    for (ToolKind kind : all_tool_kinds) {
        auto found = resolve_tool(ctx, kind, env);
        rows.push_back({
            {"name", tool_name(kind)},
            {"group", tool_group_name(tool_group(kind))},
            {"path", found ? json(found->path.string()) : json(nullptr)},
            {"source", found ? json(found->source) : json(nullptr)},
        });
    }
    return rows;
}

json tools_status(const ToolContext& ctx) { return tools_status(ctx, ToolEnvironment::current()); }

namespace {

// Shared by run_tool and ContextTools::run so both give the same not-found sentence, built from
// the tool's name, without starting any process.
std::expected<ToolOutput, std::string> run_found(const ToolContext& ctx, ToolKind kind,
                                                 const std::optional<ResolvedTool>& tool,
                                                 const std::vector<std::string>& args, std::uint32_t timeout_seconds) {
    if (!tool) {
        return std::unexpected(std::string(tool_name(kind)) + " não encontrado. Confira Ferramentas em Configurações.");
    }
    return run_process(tool->path, args, timeout_seconds, ctx.cancel);
}

} // namespace

std::expected<ToolOutput, std::string> run_tool(const ToolContext& ctx, ToolKind kind,
                                                const std::vector<std::string>& args, std::uint32_t timeout_seconds) {
    return run_found(ctx, kind, resolve_tool(ctx, kind), args, timeout_seconds);
}

} // namespace vade

namespace vade {

bool ContextTools::available(ToolKind kind) const {
    // A stored environment is used as is; otherwise resolve_tool reads the current one for this
    // single call.
    return (env_ ? resolve_tool(ctx_, kind, *env_) : resolve_tool(ctx_, kind)).has_value();
}

std::expected<ToolOutput, std::string> ContextTools::run(ToolKind kind, const std::vector<std::string>& args,
                                                         std::uint32_t timeout_seconds) const {
    return run_found(ctx_, kind, env_ ? resolve_tool(ctx_, kind, *env_) : resolve_tool(ctx_, kind), args,
                     timeout_seconds);
}

std::optional<std::filesystem::path> ContextTools::locate(ToolKind kind) const {
    auto found = env_ ? resolve_tool(ctx_, kind, *env_) : resolve_tool(ctx_, kind);
    if (!found) return std::nullopt;
    return found->path;
}

std::expected<ToolOutput, std::string> ContextTools::run_program(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args,
                                                                 std::uint32_t timeout_seconds) const {
    // Runs the given path directly with no folder search, still under the context's cancel flag.
    return run_process(program, args, timeout_seconds, ctx_.cancel);
}

} // namespace vade
