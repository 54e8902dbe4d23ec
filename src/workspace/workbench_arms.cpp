/*
 * Answers the workbench operations: each arm takes the operation, its job context and caller and
 * returns JSON or a sentence. Settings reads answer from the record loaded with the job, while
 * saves and tool-folder choices run as jobs and write through a store leased from the workspace's
 * keeper. Tool status, installs, services, folder opening and cancel hand off to their own
 * modules.
 */
#include "workspace/arms.h"

#include <utility>

#include "records/store.h"
#include "workspace/road.h"
#include "workspace/service_pages.h"
#include "workspace/settings_store.h"
#include "workspace/tool_operations.h"

namespace vade {
namespace {

constexpr std::string_view folder_not_opened = "Não foi possível abrir a pasta.";

std::expected<void, std::string> store_in_workspace(StoreKeeper& keeper, const JobContext& job,
                                                    const Settings& settings) {
    // The keeper leases the store kept open for this workspace folder; a lease failure's sentence
    // is passed on unchanged.
    auto store = keeper.lease(job.workspace_dir);
    if (!store) return std::unexpected(store.error());
    return store_settings(**store, settings);
}

} // namespace

ArmAnswer arm(Workbench&, const op::IphoneService& op, const JobContext& job, const Caller& caller) {
    return iphone_service(*job.app, caller.window, caller.webview, op.command);
}

ArmAnswer arm(Workbench&, const op::SettingsGet&, const JobContext& job, const Caller&) {
    return settings_to_json(job.settings);
}

ArmAnswer arm(Workbench& bench, const op::SettingsSave& op, const JobContext& job, const Caller&) {
    // The record is not validated here; store_settings checks it, so a broken rule comes back as
    // that rule's sentence and success as null.
    return bench.run_job(job, [&keeper = bench.state().store, settings = op.settings](const JobContext& ctx) -> ArmAnswer {
        if (auto ok = store_in_workspace(keeper, ctx, settings); !ok) return std::unexpected(ok.error());
        return json(nullptr);
    });
}

ArmAnswer arm(Workbench&, const op::ToolsStatus&, const JobContext& job, const Caller&) {
    return tools_status(job.tools);
}

ArmAnswer arm(Workbench& bench, const op::ToolsInstallAdb&, const JobContext& job, const Caller&) {
    return tools_install_adb(job.tools, bench.platform_tools());
}

ArmAnswer arm(Workbench& bench, const op::ToolsSelect& op, const JobContext& job, const Caller&) {
    // An unknown group is refused before any job starts.
    auto group = parse_tool_group(op.group);
    if (!group) return std::unexpected(group.error());
    return bench.run_job(job, [&keeper = bench.state().store, group = *group](const JobContext& ctx) {
        // The chosen folder replaces one member of the settings this request loaded.
        StoreToolFolder store = [&keeper, &ctx](ToolGroup g, const std::string& folder) -> ArmAnswer {
            // Only one folder changes: for the android group adb_dir takes the chosen folder and
            // iphone_dir and the other members stay as this request loaded them.
            Settings settings = ctx.settings;
            (g == ToolGroup::android ? settings.adb_dir : settings.iphone_dir) = folder;
            if (auto ok = store_in_workspace(keeper, ctx, settings); !ok) return std::unexpected(ok.error());
            // The saved record is answered in reply form rather than null.
            return settings_to_json(settings);
        };
        return tools_select(group, ctx.app->dialogs(), store);
    });
}

ArmAnswer arm(Workbench&, const op::ToolsPrerequisite& op, const JobContext& job, const Caller&) {
    return tools_prerequisite(op.group, job.app->opener());
}

ArmAnswer arm(Workbench&, const op::OpenData&, const JobContext& job, const Caller&) {
    // The workspace folder is handed to the opener; its refusal becomes the folder sentence.
    if (!job.app->opener().open(job.workspace_dir.string())) return std::unexpected(std::string(folder_not_opened));
    return json(nullptr);
}

ArmAnswer arm(Workbench& bench, const op::Cancel&, const JobContext&, const Caller&) {
    // Leaves a running restore alone and never fails, so the answer is always null.
    cancel_all(bench.state());
    return json(nullptr);
}

} // namespace vade
