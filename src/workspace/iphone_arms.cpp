/*
 * Serves the workbench's iPhone operations: checked reads, a mode change after a confirmation
 * dialog, a collection, and a battery monitor held in the shared monitor slot. Each blocking tool
 * step goes through bench.run_job via iphone_task, which builds the tools from the context the job
 * passes in. Results that need interpreting go to run_analysis under the "analyzeIphone" method.
 * Starting a monitor checks the request, empties the slot and ends whatever monitor was there,
 * stores a new session, and only then starts its thread with hooks that do the collecting,
 * analysis and events. The state and stop requests only reach a monitor that the requester owns.
 */
#include "workspace/arms.h"

#include <memory>
#include <optional>
#include <utility>

#include "iphone/battery_monitor.h"
#include "iphone/iphone_collect.h"
#include "iphone/iphone_list.h"
#include "iphone/iphone_mode.h"
#include "iphone/iphone_reads.h"
#include "platform/random.h"
#include "platform/tool_output_json.h"
#include "records/analysis_client.h"
#include "tools/tools.h"
#include "workspace/analysis_run.h"
#include "workspace/confirmations.h"
#include "workspace/road.h"

namespace vade {
namespace {

// Used both for each analysis request and by the monitor's summary call, so both go to the same
// analysis method.
constexpr std::string_view iphone_method = "analyzeIphone";
constexpr std::string_view diagnostics_title = "Diagnósticos iPhone";
// The listed minutes must match monitor_durations, which is what the start request is actually
// checked against.
constexpr std::string_view duration_refused = "Escolha uma duração de 1, 5, 10, 15, 30 ou 60 minutos.";
constexpr std::string_view monitor_needs_normal_mode = "Conecte o iPhone em modo normal para acompanhar a bateria.";

using Answer = std::expected<json, std::string>;

// One blocking task over the request's tools.
template <class F>
Answer iphone_task(Workbench& bench, const JobContext& job, F body) {
    // The body gets tools built from the context that run_job passes in, not from the outer job.
    return bench.run_job(job, [body = std::move(body)](const JobContext& ctx) -> Answer {
        return body(ContextTools(ctx.tools), ctx);
    });
}

// A tool record as JSON, whatever its exit code.
template <class F>
Answer record_task(Workbench& bench, const JobContext& job, F read) {
    return iphone_task(bench, job, [read = std::move(read)](const OutsideTools& tools, const JobContext&) -> Answer {
        // Only a failure to run the tool is an error here; the record, with its exit code, is
        // otherwise turned into JSON unchanged.
        auto out = read(tools);
        if (!out) return std::unexpected(out.error());
        return tool_output_json(*out);
    });
}

MonitorSetup monitor_setup_for(const JobContext& job) {
    // Defaults to the system clock and sleeper; a MonitorSetup in the app state replaces both
    // together.
    MonitorSetup setup{&system_clock(), &system_sleeper()};
    if (job.app)
        if (auto managed = job.app->state().get<MonitorSetup>()) setup = *managed;
    return setup;
}

// The monitor's work outside its loop: a sample analysed between session
// checks, the summary for the same technician only, and the events.
MonitorHooks monitor_hooks(const JobContext& monitor_job, const Target& target, const MonitorSetup& setup) {
    MonitorHooks hooks;
    // The session is checked again before the collect and before the analysis, so a round whose
    // session ended during the device read stops without analysing.
    hooks.round = [job = monitor_job, target]() -> Answer {
        if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
        std::expected<json, std::string> report = std::unexpected(std::string(job_failed));
        // Any exception from the collect leaves report holding job_failed, so the monitor sees it
        // as an ordinary failed round.
        try {
            report = collect_iphone(ContextTools(job.tools), target, true);
        } catch (...) {
        }
        if (!report) return std::unexpected(report.error());
        if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
        return run_analysis(job, iphone_method, std::move(*report));
    };
    hooks.summary = [auth = monitor_job.auth, owner = monitor_job.owner](const json& input) -> std::optional<json> {
        if (!auth) return std::nullopt;
        auto snapshot = auth->ensure_session(false);
        // Gives no summary unless the auth session is ready and belongs to the technician who
        // started the monitor.
        if (snapshot.status != SessionStatus::ready || snapshot.user_id != owner) return std::nullopt;
        AnalysisAccess* access = auth->analysis();
        if (!access) return std::nullopt;
        auto reply = diagnostics_call(input, *access, iphone_method);
        if (!reply) return std::nullopt;
        return std::move(*reply);
    };
    hooks.emit = [app = monitor_job.app](std::string payload) {
        // Without an app the payload is dropped.
        if (app) app->emit(monitor_event_name, std::move(payload));
    };
    hooks.clock = setup.clock;
    hooks.sleeper = setup.sleeper;
    return hooks;
}

// Ends a monitor taken out of its slot; with no lock held, since the last
// release waits for its thread.
void end_monitor(std::optional<std::shared_ptr<MonitorSession>> taken) {
    if (taken && *taken) (*taken)->cancel.raise();
}

// The monitor the requester owns, if that is the one in the slot.
std::expected<std::shared_ptr<MonitorSession>, SlotUnusable> own_monitor(Workbench& bench, const JobContext& job) {
    // Another owner's monitor and an empty slot both give a null pointer; the error side comes
    // only from the slot itself being unusable.
    return bench.state().monitor_slot.with([&](std::optional<std::shared_ptr<MonitorSession>>& held) {
        return held && *held && (*held)->owner == job.owner ? *held : std::shared_ptr<MonitorSession>{};
    });
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::IphoneRead& op, const JobContext& job, const Caller&) {
    const Target target = op.target;
    // The target is checked before any kind is read, so a bad target fails before any tool read.
    auto checked = iphone_task(bench, job, [target](const OutsideTools& tools, const JobContext&) -> Answer {
        if (auto ok = check_read_target(tools, target); !ok) return std::unexpected(ok.error());
        return json(nullptr);
    });
    if (!checked) return checked;

    switch (op.kind) {
    case IphoneReadKind::diagnostics: {
        json checks = json::array();
        // One type after another, each analysed before the next is read; the first failure ends them all.
        for (std::string_view type : diagnostics_types) {
            // Each type is read with its own run_job and analysed as operation "diagnostic" before
            // the next type is read.
            auto result = record_task(bench, job, [&target, type](const OutsideTools& tools) {
                return read_iphone_diagnostic(tools, target.serial, type);
            });
            if (!result) return result;
            auto reply = run_analysis(bench, job, iphone_method,
                                      json{{"operation", "diagnostic"}, {"type", type}, {"result", std::move(*result)}});
            if (!reply) return reply;
            checks.push_back(std::move(*reply));
        }
        // The checks keep the order of diagnostics_types, one analysed reply per type.
        return json{{"checks", std::move(checks)}, {"title", diagnostics_title}};
    }
    case IphoneReadKind::cameras: {
        auto result = record_task(bench, job,
                                  [&target](const OutsideTools& tools) { return read_iphone_cameras(tools, target.serial); });
        if (!result) return result;
        return run_analysis(bench, job, iphone_method, json{{"operation", "cameras"}, {"result", std::move(*result)}});
    }
    case IphoneReadKind::apps:
        // App and log reads are returned as read, with no analysis step.
        return iphone_task(bench, job, [target](const OutsideTools& tools, const JobContext& ctx) {
            return read_iphone_apps(tools, ctx.tools.runtime_dir, target);
        });
    case IphoneReadKind::panics:
    case IphoneReadKind::crashes:
        return iphone_task(bench, job, [target, panics = op.kind == IphoneReadKind::panics](
                                           const OutsideTools& tools, const JobContext& ctx) {
            return read_iphone_logs(tools, ctx.workspace_dir, target, panics);
        });
    }
    // Reached only when op.kind holds a value outside the listed cases.
    return std::unexpected(std::string(job_failed));
}

ArmAnswer arm(Workbench& bench, const op::IphoneMode& op, const JobContext& job, const Caller&) {
    const Confirmation question = confirm_iphone_mode(op.enter, op.target.serial);
    // If the dialog is refused or fails, its error is returned and no tool runs.
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    return iphone_task(bench, job, [target = op.target, enter = op.enter](const OutsideTools& tools, const JobContext&) {
        return iphone_mode(tools, target, enter);
    });
}

ArmAnswer arm(Workbench& bench, const op::IphoneCollect& op, const JobContext& job, const Caller&) {
    auto report = iphone_task(bench, job, [target = op.target, sample = op.sample](const OutsideTools& tools,
                                                                                    const JobContext&) {
        // The sample flag comes from the request; the monitor's rounds always pass true.
        return collect_iphone(tools, target, sample);
    });
    if (!report) return report;
    return run_analysis(bench, job, iphone_method, std::move(*report));
}

ArmAnswer arm(Workbench& bench, const op::IphoneMonitorStart& op, const JobContext& job, const Caller&) {
    // The whole request is checked before a running monitor is touched: a bad one ends nothing.
    auto listed = iphone_task(bench, job, [target = op.target](const OutsideTools& tools, const JobContext&) -> Answer {
        if (auto ok = require_selected_iphone(tools, target); !ok) return std::unexpected(ok.error());
        return json(nullptr);
    });
    if (!listed) return listed;
    if (std::ranges::find(monitor_durations, op.minutes) == std::end(monitor_durations))
        return std::unexpected(std::string(duration_refused));
    // The target must be on the normal-mode transport, Transport::iphone.
    if (op.target.transport != Transport::iphone) return std::unexpected(std::string(monitor_needs_normal_mode));

    auto& slot = bench.state().monitor_slot;
    // The slot is emptied and the previous monitor is ended whoever owns it; an unusable slot
    // refuses the start before anything is ended.
    auto previous = slot.take();
    if (!previous) return std::unexpected(std::string(monitor_unavailable));
    end_monitor(std::move(*previous));

    auto session = std::make_shared<MonitorSession>(job.owner, new_id());
    // The state is filled in under its own lock and the reply is built from it, so the answer
    // already shows running before the thread starts.
    auto reply = session->state->with([&](MonitorState& s) {
        s = MonitorState{.owner = job.owner, .session_id = session->id, .serial = op.target.serial,
                         .duration_minutes = op.minutes, .running = true};
        return monitor_state_json(s);
    });
    if (!reply) return std::unexpected(std::string(monitor_unavailable));
    auto replaced = slot.replace(session);
    if (!replaced) return std::unexpected(std::string(monitor_unavailable));
    // One started by a concurrent request meanwhile gives way to this one.
    end_monitor(std::move(*replaced));

    // The rounds' tool runs and checks answer to the monitor's own flag, so a
    // stop (or the workbench closing) cuts a round short instead of waiting it out.
    JobContext monitor_job = job;
    // A copy of the job, so only the monitor's tool runs answer to the session's flag, not the
    // request's.
    monitor_job.tools.cancel = session->cancel;
    MonitorHooks hooks = monitor_hooks(monitor_job, op.target, monitor_setup_for(job));
    // The thread holds the state and the flag but not the session itself.
    session->start([state = session->state, stop = session->cancel, minutes = op.minutes, hooks = std::move(hooks)] {
        battery_monitor(*state, stop, minutes, hooks);
    });
    return std::move(*reply);
}

ArmAnswer arm(Workbench& bench, const op::IphoneMonitorState&, const JobContext& job, const Caller&) {
    auto session = own_monitor(bench, job);
    if (!session) return std::unexpected(std::string(monitor_unavailable));
    // Null when no monitor of this requester is in the slot.
    if (!*session) return json(nullptr);
    auto reply = (*session)->state->with([](MonitorState& s) { return monitor_state_json(s); });
    if (!reply) return std::unexpected(std::string(monitor_unavailable));
    return std::move(*reply);
}

// The monitor stays in its slot, so its last state can still be read.
ArmAnswer arm(Workbench& bench, const op::IphoneMonitorStop&, const JobContext& job, const Caller&) {
    auto session = own_monitor(bench, job);
    if (!session) return std::unexpected(std::string(monitor_unavailable));
    // Only raises the flag; another owner's monitor is left running and the answer is still null.
    if (*session) (*session)->cancel.raise();
    return json(nullptr);
}

} // namespace vade
