#include "workspace/road.h"

#include <type_traits>
#include <utility>

#include "records/store.h"
#include "workspace/arms.h"
#include "workspace/confirmations.h"
#include "workspace/operation_registry.h"
#include "workspace/service_pages.h"
#include "workspace/settings_store.h"
#include "workspace/tool_operations.h"

namespace vade {
namespace {

constexpr std::string_view decode_prefix = "invalid args `request` for command `workspace_request`: ";
constexpr std::string_view auth_unavailable = "Conta Zuriz indisponível.";
constexpr std::string_view sign_in_needed = "Entre com sua conta Zuriz para acessar a bancada.";
constexpr std::string_view account_unavailable = "Conta indisponível.";
constexpr std::string_view restore_holds_device = "Aguarde a restauração deste iPhone antes de iniciar outra operação.";
constexpr std::string_view settings_unreadable = "Não foi possível abrir as preferências.";
constexpr std::string_view tools_unavailable = "Ferramentas indisponíveis.";
constexpr std::string_view runtime_failed = "Falha ao preparar as ferramentas.";
constexpr std::string_view confirm_failed = "Não foi possível confirmar a operação.";
constexpr std::string_view confirm_refused = "Operação cancelada.";
constexpr std::string_view folder_not_opened = "Não foi possível abrir a pasta.";
// Operations whose arm this build does not carry yet answer this instead of pretending to work.
constexpr std::string_view not_available = "Esta operação não está disponível nesta versão da bancada.";

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// The device the request names, for the operations that carry a Target.
const Target* target_of(const Request& request) {
    return std::visit(
        [](const auto& op) -> const Target* {
            if constexpr (requires { op.target; }) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(op.target)>, Target>) return &op.target;
            }
            return nullptr;
        },
        request);
}

// Moving or closing a service page needs no account: answered before the gate.
std::optional<std::expected<json, std::string>> served_before_sign_in(Shell& app, const Request& request) {
    auto* page = std::get_if<op::IphoneService>(&request);
    if (!page) return std::nullopt;
    if (auto* resize = std::get_if<CommandResize>(&page->command))
        return service_page_adjust(app, resize->panel, resize->top);
    if (auto* close = std::get_if<CommandClose>(&page->command)) return service_page_close(app, close->panel);
    return std::nullopt;
}

// The arms whose failures too must survive the final re-check: the store and
// file operations, and those that end with a remote analysis.
bool failure_passes_final_recheck(const Request& request) {
    return std::holds_alternative<op::RecordsList>(request) || std::holds_alternative<op::RecordGet>(request) ||
           std::holds_alternative<op::RecordSave>(request) || std::holds_alternative<op::RepairReports>(request) ||
           std::holds_alternative<op::UnassignedReports>(request) ||
           std::holds_alternative<op::LinkReport>(request) || std::holds_alternative<op::AttachReport>(request) ||
           std::holds_alternative<op::FileOpen>(request) || std::holds_alternative<op::Export>(request) ||
           std::holds_alternative<op::AndroidCollect>(request) ||
           std::holds_alternative<op::IphoneCollect>(request) || std::holds_alternative<op::Analyze>(request);
}

// A service page opened in the window or the browser answers without the final re-check.
bool skips_final_recheck(const Request& request) {
    auto* page = std::get_if<op::IphoneService>(&request);
    return page && (std::holds_alternative<CommandOpen>(page->command) ||
                    std::holds_alternative<CommandBrowser>(page->command));
}

} // namespace

Workbench::Workbench(Shell& app, std::shared_ptr<SessionGate> auth, WorkspaceState& state, TaskPools& pools,
                     RuntimeUnpacker& runtime, DataDir data_dir)
    : app_(app), auth_(std::move(auth)), state_(state), pools_(pools), runtime_(runtime),
      data_dir_(std::move(data_dir)) {}

std::expected<json, std::string> Workbench::handle(const json& request, const Caller& caller) {
    auto decoded = decode_request(request);
    if (!decoded) return std::unexpected(std::string(decode_prefix) + decoded.error());
    return handle(*decoded, caller);
}

std::expected<void, std::string> Workbench::recheck_session(const JobContext& job) {
    if (job.tools.cancel.raised()) return fail(session_ended);
    auto snapshot = job.auth->ensure_session(false);
    if (snapshot.status != SessionStatus::ready || !snapshot.user_id || *snapshot.user_id != job.owner)
        return fail(session_ended);
    return {};
}

std::expected<void, std::string> Workbench::confirm_dialog(std::string text, const JobContext& job,
                                                           std::string title) {
    if (auto ok = recheck_session(job); !ok) return ok;
    MessageDialog dialog = confirmation_dialog({std::move(title), std::move(text)});
    Shell* app = job.app;
    auto answer = run_blocking(pools_.blocking, [app, dialog] { return app->dialogs().ask(dialog); });
    if (!answer || !*answer) return fail(confirm_failed);
    if (!**answer) return fail(confirm_refused);
    return recheck_session(job);
}

std::expected<json, std::string> Workbench::handle(const Request& request, const Caller& caller) {
    if (auto served = served_before_sign_in(app_, request)) return std::move(*served);

    if (!auth_ || !auth_->available()) return fail(auth_unavailable);
    SessionSnapshot snapshot = auth_->ensure_session(false);
    if (snapshot.status != SessionStatus::ready) return fail(sign_in_needed);
    if (!snapshot.user_id) return fail(account_unavailable);
    const std::string owner = *snapshot.user_id;

    if (std::holds_alternative<op::Cancel>(request)) {
        cancel_all(state_);
        return json(nullptr);
    }

    const Target* target = target_of(request);
    std::string key = busy_key(operation_name(request),
                               target ? std::optional<std::string_view>(target->serial) : std::nullopt);

    {
        auto restore = state_.restore_slot.lock();
        if (!restore) return fail(restore_unavailable);
        // The restore's own lock is taken inside the slot's: the one nesting the workbench allows.
        if (const auto& job = **restore; job && *job) {
            if (auto phase = (*job)->state->lock(); phase && (*phase)->phase == restore_phase_running) {
                if (key == "device:" + (*phase)->target || std::holds_alternative<op::IphoneDevices>(request))
                    return fail(restore_holds_device);
            }
        }
    }

    auto guard = register_operation(state_.operation_registry, std::move(key));
    if (!guard) return std::unexpected(guard.error());

    auto data_dir = data_dir_();
    if (!data_dir) return fail(data_folder_unavailable);
    std::filesystem::path workspace = workspace_dir(*data_dir, owner);

    auto settings = run_blocking(pools_.blocking, [workspace] { return load_settings(workspace); },
                                 settings_unreadable);
    if (!settings) return std::unexpected(settings.error());

    std::optional<std::filesystem::path> runtime_dir;
    {
        auto slot = state_.runtime_slot.lock();
        if (!slot) return fail(tools_unavailable);
        runtime_dir = **slot;
    }
    if (!runtime_dir) {
        auto unpacked = run_blocking(
            pools_.blocking, [this, dir = *data_dir, cancel = guard->cancel()] { return runtime_.ensure(dir, cancel); },
            runtime_failed);
        if (!unpacked) return std::unexpected(unpacked.error());
        if (!state_.runtime_slot.replace(*unpacked)) return fail(tools_unavailable);
        runtime_dir = std::move(*unpacked);
    }

    JobContext job{
        .app = &app_,
        .owner = owner,
        .workspace_dir = workspace,
        .tools = ToolContext{.settings = std::move(*settings),
                             .data_dir = *data_dir,
                             .runtime_dir = *runtime_dir,
                             .cancel = guard->cancel()},
        .auth = auth_,
    };

    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());

    auto result = dispatch(request, job, caller);
    if (skips_final_recheck(request)) return result;
    if (!result && !failure_passes_final_recheck(request)) return result;
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    return result;
}

std::expected<json, std::string> Workbench::dispatch(const Request& request, const JobContext& job,
                                                     const Caller& caller) {
    if (auto* page = std::get_if<op::IphoneService>(&request))
        return iphone_service(*job.app, caller.window, caller.webview, page->command);

    if (std::holds_alternative<op::SettingsGet>(request)) return settings_to_json(job.tools.settings);

    if (auto* save = std::get_if<op::SettingsSave>(&request)) {
        auto saved = run_job(job, [settings = save->settings](const JobContext& ctx) -> std::expected<json, std::string> {
            auto store = open_workspace_store(ctx.workspace_dir);
            if (!store) return std::unexpected(store.error());
            if (auto ok = store_settings(*store, settings); !ok) return std::unexpected(ok.error());
            return json(nullptr);
        });
        return saved;
    }

    if (std::holds_alternative<op::ToolsStatus>(request)) return tools_status(job.tools);

    if (auto* select = std::get_if<op::ToolsSelect>(&request)) {
        auto group = parse_tool_group(select->group);
        if (!group) return std::unexpected(group.error());
        return run_job(job, [group = *group](const JobContext& ctx) {
            // The chosen folder replaces one member of the settings this request loaded.
            StoreToolFolder store = [&ctx](ToolGroup g, const std::string& folder) -> std::expected<json, std::string> {
                Settings settings = ctx.tools.settings;
                (g == ToolGroup::android ? settings.adb_dir : settings.iphone_dir) = folder;
                auto db = open_workspace_store(ctx.workspace_dir);
                if (!db) return std::unexpected(db.error());
                if (auto ok = store_settings(*db, settings); !ok) return std::unexpected(ok.error());
                return settings_to_json(settings);
            };
            return tools_select(group, ctx.app->dialogs(), store);
        });
    }

    if (auto* prerequisite = std::get_if<op::ToolsPrerequisite>(&request))
        return tools_prerequisite(prerequisite->group, job.app->opener());

    if (std::holds_alternative<op::OpenData>(request)) {
        if (!job.app->opener().open(job.workspace_dir.string())) return fail(folder_not_opened);
        return json(nullptr);
    }

    for (auto arm : {record_arms, device_list_arms, analysis_arms}) {
        if (auto answered = arm(*this, request, job)) return std::move(*answered);
    }
    return fail(not_available);
}

} // namespace vade
