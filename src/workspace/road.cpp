#include "workspace/road.h"

#include <type_traits>
#include <utility>

#include "base/failure.h"
#include "records/store.h"
#include "workspace/arms.h"
#include "workspace/confirmations.h"
#include "workspace/operation_registry.h"
#include "workspace/service_pages.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

constexpr std::string_view decode_prefix = "invalid args `request` for command `workspace_request`: ";
constexpr std::string_view sign_in_needed = "Entre com sua conta Zuriz para acessar a bancada.";
constexpr std::string_view account_unavailable = "Conta indisponível.";
constexpr std::string_view restore_holds_device = "Aguarde a restauração deste iPhone antes de iniciar outra operação.";
constexpr std::string_view settings_unreadable = "Não foi possível abrir as preferências.";
constexpr std::string_view tools_unavailable = "Ferramentas indisponíveis.";
constexpr std::string_view confirm_failed = "Não foi possível confirmar a operação.";

// An arm's answer, a value or text already written, as the road's.
template <class T>
RoadAnswer as_road_answer(std::expected<T, std::string> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    return RoadReply(std::in_place_type<T>, std::move(*answer));
}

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

// When the session is checked again after the arm answered: after a success
// (most operations), after any answer (the store and file operations, and
// those that end with a remote analysis), or not at all (a service page
// opened in the window or the browser). The Android collection checks its
// analysis failure itself: a collection that failed on the phone (a cancel
// among others) answers its own sentence.
enum class FinalRecheck { after_success, always, never };

template <class Op>
FinalRecheck final_recheck_of(const Op&) {
    if constexpr (one_of<Op, op::RecordsList, op::RecordGet, op::RecordSave, op::RepairReports,
                         op::UnassignedReports, op::LinkReport, op::AttachReport, op::FileOpen, op::Export,
                         op::IphoneCollect, op::Analyze>)
        return FinalRecheck::always;
    else
        return FinalRecheck::after_success;
}

FinalRecheck final_recheck_of(const op::IphoneService& page) {
    if (std::holds_alternative<CommandOpen>(page.command) || std::holds_alternative<CommandBrowser>(page.command))
        return FinalRecheck::never;
    return FinalRecheck::after_success;
}

// "device:" and the serial for an operation on one phone, else the operation's own key.
std::string busy_key_of(const Request& request) {
    const Target* target = target_of(request);
    return busy_key(operation_name(request), target ? std::optional<std::string_view>(target->serial) : std::nullopt);
}

} // namespace

Workbench::Workbench(Shell& app, std::shared_ptr<SessionGate> auth, WorkspaceState& state, TaskPools& pools,
                     RuntimeUnpacker& runtime, DataDir data_dir, PlatformToolsSource platform_tools)
    : app_(app), auth_(std::move(auth)), state_(state), pools_(pools), runtime_(runtime),
      data_dir_(std::move(data_dir)), platform_tools_(std::move(platform_tools)) {}

RoadAnswer Workbench::handle(const json& request, const Caller& caller) {
    auto decoded = decode_request(request);
    if (!decoded) return std::unexpected(std::string(decode_prefix) + decoded.error());
    return handle(*decoded, caller);
}

std::expected<void, std::string> Workbench::recheck_session(const JobContext& job) { return vade::recheck_session(job); }

std::expected<void, std::string> recheck_session(const JobContext& job) {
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
    if (!**answer) return fail(operation_cancelled);
    return recheck_session(job);
}

RoadAnswer Workbench::handle(const Request& request, const Caller& caller) {
    if (auto served = served_before_sign_in(app_, request)) return as_road_answer(std::move(*served));

    auto owner = pass_gate();
    if (!owner) return std::unexpected(owner.error());

    // Cancel reaches the operations in progress at once: it takes no busy key and loads nothing.
    if (auto* cancel = std::get_if<op::Cancel>(&request))
        return as_road_answer(arm(*this, *cancel, JobContext{.app = &app_, .owner = *owner, .auth = auth_}, caller));

    std::string key = busy_key_of(request);
    if (auto ok = check_restore(request, key); !ok) return std::unexpected(ok.error());

    auto guard = register_operation(state_.operation_registry, std::move(key));
    if (!guard) return std::unexpected(guard.error());

    auto loaded = load_request_settings(*owner);
    // Cancelled while its settings were read: the technician called it off,
    // whatever the store answered meanwhile.
    if (guard->cancel().raised()) return fail(operation_cancelled);
    if (!loaded) return std::unexpected(loaded.error());

    auto runtime_dir = prepare_runtime(loaded->data_dir, guard->cancel());
    if (!runtime_dir) return std::unexpected(runtime_dir.error());

    JobContext job = job_context(*owner, std::move(*loaded), std::move(*runtime_dir), guard->cancel());
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());

    return final_recheck(request, job, dispatch(request, job, caller));
}

std::expected<std::string, std::string> Workbench::pass_gate() {
    if (!auth_ || !auth_->available()) return fail(workbench_account_unavailable);
    SessionSnapshot snapshot = auth_->ensure_session(false);
    if (snapshot.status != SessionStatus::ready) return fail(sign_in_needed);
    if (!snapshot.user_id) return fail(account_unavailable);
    return *snapshot.user_id;
}

std::expected<void, std::string> Workbench::check_restore(const Request& request, const std::string& key) {
    auto restore = state_.restore_slot.lock();
    if (!restore) return fail(restore_unavailable);
    // The restore's own lock is taken inside the slot's: the one nesting the workbench allows.
    if (const auto& job = **restore; job && *job) {
        if (auto phase = (*job)->state->lock(); phase && (*phase)->phase == restore_phase_running) {
            if (key == "device:" + (*phase)->target || std::holds_alternative<op::IphoneDevices>(request))
                return fail(restore_holds_device);
        }
    }
    return {};
}

std::expected<Workbench::Loaded, std::string> Workbench::load_request_settings(const std::string& owner) {
    auto data_dir = data_dir_();
    if (!data_dir) return fail(data_folder_unavailable);
    std::filesystem::path workspace = workspace_of(*data_dir, owner);
    // The row is read for every request. From a connection the store keeps,
    // that is a short read done here; opening one is blocking work for the pool.
    std::expected<Settings, std::string> settings;
    if (auto kept = state_.store.lease_kept(workspace)) {
        settings = settings_reader_.read(**kept);
    } else {
        settings = run_blocking(
            pools_.blocking,
            [&store = state_.store, &reader = settings_reader_, workspace]() -> std::expected<Settings, std::string> {
                auto lease = store.lease(workspace);
                if (!lease) return std::unexpected(std::move(lease.error()));
                return reader.read(**lease);
            },
            settings_unreadable);
    }
    if (!settings) return std::unexpected(settings.error());
    return Loaded{.data_dir = std::move(*data_dir), .workspace = std::move(workspace),
                  .settings = std::move(*settings)};
}

std::filesystem::path Workbench::workspace_of(const std::filesystem::path& data_dir, const std::string& owner) {
    std::lock_guard lock(place_mu_);
    if (!place_ || place_->owner != owner || place_->data_dir != data_dir)
        place_ = Place{data_dir, owner, workspace_dir(data_dir, owner)};
    return place_->workspace;
}

std::expected<std::filesystem::path, std::string> Workbench::prepare_runtime(const std::filesystem::path& data_dir,
                                                                             const CancelFlag& cancel) {
    {
        auto slot = state_.runtime_slot.lock();
        if (!slot) return fail(tools_unavailable);
        if (**slot) return ***slot;
    }
    // A request cancelled while the runtime unpacks answers as cancelled; the unpack goes on.
    auto unpacked = run_blocking(
        pools_.blocking, [this, dir = data_dir, cancel] { return runtime_.ensure(dir, cancel); }, runtime_prepare_failed);
    if (!unpacked) return std::unexpected(unpacked.error());
    if (!state_.runtime_slot.replace(*unpacked)) return fail(tools_unavailable);
    return std::move(*unpacked);
}

JobContext Workbench::job_context(std::string owner, Loaded loaded, std::filesystem::path runtime_dir,
                                  CancelFlag cancel) {
    return JobContext{
        .app = &app_,
        .owner = std::move(owner),
        .workspace_dir = std::move(loaded.workspace),
        .settings = loaded.settings,
        .tools = ToolContext{.settings = tool_settings(loaded.settings),
                             .data_dir = std::move(loaded.data_dir),
                             .runtime_dir = std::move(runtime_dir),
                             .cancel = std::move(cancel)},
        .auth = auth_,
    };
}

// Every operation has its arm (workspace/arms.h): an operation without one does not compile.
RoadAnswer Workbench::dispatch(const Request& request, const JobContext& job, const Caller& caller) {
    return std::visit([&](const auto& op) { return as_road_answer(arm(*this, op, job, caller)); }, request);
}

RoadAnswer Workbench::final_recheck(const Request& request, const JobContext& job, RoadAnswer result) {
    FinalRecheck when = std::visit([](const auto& op) { return final_recheck_of(op); }, request);
    if (when == FinalRecheck::never) return result;
    if (!result && when == FinalRecheck::after_success) return result;
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    return result;
}

} // namespace vade
