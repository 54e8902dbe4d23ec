/*
 * Implements the arms of the four restore operations: choosing an IPSW, starting a restore,
 * reading its progress and stopping it. Two shared slots carry state between them. firmware_slot
 * keeps the last chosen selection, which a start looks up by id and leaves in place. restore_slot
 * keeps the current RestoreJob, which the state and stop arms act on only for its owner. Blocking
 * work runs through bench.run_job, and its results come back through shared_ptr cells that the job
 * lambda captures and the arm reads after run_job returns.
 */
#include "workspace/arms.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "iphone/ipsw_selection.h"
#include "iphone/restore_job.h"
#include "iphone/restore_target.h"
#include "tools/tools.h"
#include "workspace/confirmations.h"
#include "workspace/road.h"

namespace vade {
namespace {

constexpr std::string_view restore_wait_before_select = "Aguarde a restauração atual antes de escolher outro firmware.";
constexpr std::string_view restore_already_running = "Uma restauração já está em andamento.";
constexpr std::string_view restore_select_again = "Selecione o firmware novamente.";
constexpr std::string_view restore_wrong_model = "O IPSW selecionado é de outro modelo de iPhone.";

using JobRef = std::shared_ptr<RestoreJob>;
using SelectionRef = std::shared_ptr<IpswSelection>;

// Prefers the RestoreSetup that the app's state manages; with no app, or none managed, it falls
// back to default_restore_setup().
RestoreSetup restore_setup_for(const JobContext& job) {
    if (job.app)
        if (auto managed = job.app->state().get<RestoreSetup>()) return *managed;
    return default_restore_setup();
}

// The app pointer is copied into the sink. Each RestoreState it receives is emitted as
// restore_event_name with its JSON, and with no app the events are dropped.
RestoreEventSink restore_sink_for(const JobContext& job) {
    return [app = job.app](const RestoreState& state) {
        if (app) app->emit(restore_event_name, dump_json(restore_event_json(state)));
    };
}

// Whether the slot's job is running; an unusable slot or state reads as the slot's sentence.
std::expected<bool, std::string> slot_running(WorkspaceState& state) {
    // True only when the slot holds a non-null job whose state reads as running. An empty or null
    // slot reads false, and an empty result from `with` means the slot itself could not be used.
    auto running = state.restore_slot.with([](std::optional<JobRef>& j) {
        return j && *j && restore_is_running(*(*j)->state);
    });
    if (!running) return std::unexpected(std::string(restore_unavailable));
    return *running;
}

// The reservation of the restore slot by one start, from its first check to
// the end of the arm: a second start meanwhile is refused as if the first
// already ran.
class StartReservation {
public:
    // exchange(true) returns the previous value, so only the start that finds the flag false holds
    // it. A second start arriving meanwhile sees true, gets held_ false, and leaves the flag
    // alone.
    explicit StartReservation(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
    ~StartReservation() {
        // Only the holder lowers the flag, so a refused start cannot release a reservation it
        // never had.
        if (held_) flag_.store(false);
    }
    // Copying is deleted so the flag is lowered at most once per reservation.
    StartReservation(const StartReservation&) = delete;
    StartReservation& operator=(const StartReservation&) = delete;
    bool held() const { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_;
};

} // namespace

// Refuses while a restore runs, so the firmware in use is not swapped under it.
ArmAnswer arm(Workbench& bench, const op::RestoreSelect&, const JobContext& job, const Caller&) {
    auto running = slot_running(bench.state());
    if (!running) return std::unexpected(running.error());
    if (*running) return std::unexpected(std::string(restore_wait_before_select));

    // Shared so the job's copy of the lambda writes into the same cell the arm reads after run_job
    // returns.
    auto chosen = std::make_shared<std::optional<SelectionRef>>();
    auto ran = bench.run_job(job, [chosen](const JobContext& ctx) -> std::expected<json, std::string> {
        if (!ctx.app) return std::unexpected(std::string(ipsw_unavailable));
        auto picked = restore_select(ctx.app->dialogs(), IpswReader{ctx.tools.runtime_dir, ctx.tools.cancel});
        if (!picked) return std::unexpected(picked.error());
        *chosen = std::move(*picked);
        return json(nullptr);
    });
    if (!ran) return std::unexpected(ran.error());
    if (!*chosen) return json(nullptr);   // the dialog was closed: the slot keeps what it had
    SelectionRef selection = std::move(**chosen);
    // Built before the selection is moved into the slot, while it is still reachable here.
    json reply = ipsw_selection_json(*selection);
    // A cancel raises the flag before it empties the slot: asked under the
    // slot's lock, the flag keeps a selection that was cancelled out of it.
    std::optional<SelectionRef> replaced;
    auto stored = bench.state().firmware_slot.with([&](std::optional<SelectionRef>& s) {
        if (job.tools.cancel.raised()) return false;
        replaced = std::exchange(s, std::move(selection));
        return true;
    });
    replaced.reset();   // the selection it replaces, and maybe its file, are let go off the lock
    // An empty `stored` means the slot could not be used, and false means the cancel check inside
    // the lock refused the store.
    if (!stored) return std::unexpected(std::string(firmware_unavailable));
    if (!*stored) return std::unexpected(std::string(operation_cancelled));
    return reply;
}

ArmAnswer arm(Workbench& bench, const op::RestoreStart& op, const JobContext& job, const Caller&) {
    WorkspaceState& state = bench.state();
    // Taken before the running check, so two starts arriving together cannot both see an idle
    // slot.
    StartReservation reservation(state.restore_starting);
    auto running = slot_running(state);
    if (!running) return std::unexpected(running.error());
    // A running job and a lost reservation both answer that a restore is already running.
    if (*running || !reservation.held()) return std::unexpected(std::string(restore_already_running));

    // Answers null when the slot is empty or holds a different firmware id. An empty `held` (slot
    // unusable) and a null selection (ask to select again) give different sentences.
    auto held = state.firmware_slot.with([&](std::optional<SelectionRef>& s) -> SelectionRef {
        if (!s || !*s || (*s)->id != op.firmware_id) return nullptr;
        return *s;   // stays in the slot for the next restore
    });
    if (!held) return std::unexpected(std::string(firmware_unavailable));
    SelectionRef selection = std::move(*held);
    if (!selection) return std::unexpected(std::string(restore_select_again));

    // Filled by the job with the resolved device, which is then read for the model check and the
    // confirmation.
    auto resolved = std::make_shared<RestoreTarget>();
    auto checked = bench.run_job(job, [target = op.target, resolved](const JobContext& ctx) -> std::expected<json, std::string> {
        auto r = resolve_restore_target(ContextTools(ctx.tools), target);
        if (!r) return std::unexpected(r.error());
        *resolved = std::move(*r);
        return json(nullptr);
    });
    if (!checked) return std::unexpected(checked.error());
    // The resolved model must be one of the selection's models; a phone whose model is absent from
    // that list is refused before any dialog.
    if (std::find(selection->models.begin(), selection->models.end(), resolved->model) == selection->models.end())
        return std::unexpected(std::string(restore_wrong_model));

    // The question shows the erase choice, the phone's model and ECID, and the firmware version.
    const Confirmation question = confirm_restore_start(op.erase, resolved->model, resolved->ecid, selection->version);
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());

    auto started = std::make_shared<JobRef>();
    // Setup and sink are computed here on the arm's thread, and every other value is captured by
    // copy for the job.
    auto ran = bench.run_job(job, [setup = restore_setup_for(job), sink = restore_sink_for(job), target = op.target,
                                   confirmed = *resolved, selection, erase = op.erase,
                                   started](const JobContext& ctx) -> std::expected<json, std::string> {
        std::optional<std::filesystem::path> tool;
        // When idevicerestore is not found, the request carries no tool path.
        if (auto found = resolve_tool(ctx.tools, ToolKind::idevicerestore)) tool = found->path;
        RestoreRequest request{ctx.owner, ctx.workspace_dir, target, confirmed, selection, erase, tool};
        auto started_job = restore_start(setup, ContextTools(ctx.tools), std::move(request), sink);
        if (!started_job) return std::unexpected(started_job.error());
        *started = std::move(*started_job);
        return json(nullptr);
    });
    if (!ran) return std::unexpected(ran.error());   // a job started meanwhile stops with `started`
    JobRef restore = std::move(*started);

    // The reply is taken under the job's state lock; an empty result means that state could not be
    // read.
    auto reply = restore->state->with([](const RestoreState& s) { return restore_state_json(s); });
    if (!reply) return std::unexpected(std::string(restore_progress_unavailable));
    // replace gives back the previous content, and an empty answer means the slot could not be
    // used.
    auto replaced = state.restore_slot.replace(restore);
    if (!replaced) return std::unexpected(std::string(restore_unavailable));
    replaced->reset();   // the finished job it replaces is let go here, off the lock
    return *reply;
}

// Answers null when there is no job or it belongs to another owner, so one technician never sees
// another's progress.
ArmAnswer arm(Workbench& bench, const op::RestoreState&, const JobContext& job, const Caller&) {
    using Reply = std::expected<json, std::string>;
    auto reply = bench.state().restore_slot.with([&](std::optional<JobRef>& j) -> Reply {
        if (!j || !*j || (*j)->owner != job.owner) return json(nullptr);
        auto copy = (*j)->state->with([](const RestoreState& s) { return restore_state_json(s); });
        if (!copy) return std::unexpected(std::string(restore_progress_unavailable));
        return *copy;
    });
    // Only the slot being unusable is reported here; an unreadable job state comes out as the
    // inner error.
    if (!reply) return std::unexpected(std::string(restore_unavailable));
    return *reply;
}

// The job reference is copied out under the lock, so the confirmation dialog below runs without
// holding the slot.
ArmAnswer arm(Workbench& bench, const op::RestoreStop&, const JobContext& job, const Caller&) {
    auto held = bench.state().restore_slot.with([](std::optional<JobRef>& j) { return j ? *j : JobRef{}; });
    if (!held) return std::unexpected(std::string(restore_unavailable));
    JobRef restore = std::move(*held);
    // No job, or another owner's job, answers null without asking anything.
    if (!restore || restore->owner != job.owner) return json(nullptr);

    const Confirmation question = confirm_restore_stop();
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    // mutable lets the job drop its own reference once stop_restore returns.
    auto stopped = bench.run_job(job, [restore](const JobContext&) mutable -> std::expected<json, std::string> {
        stop_restore(*restore);
        restore.reset();
        return json(nullptr);
    });
    if (!stopped) return std::unexpected(stopped.error());
    // The stopped job stays in the slot, so a later state request still reads its final state.
    return json(nullptr);
}

} // namespace vade
