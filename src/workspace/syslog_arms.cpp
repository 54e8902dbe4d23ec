#include "workspace/arms.h"

#include <memory>
#include <optional>
#include <utility>

#include "iphone/syslog_capture.h"
#include "tools/tools.h"
#include "workspace/road.h"

namespace vade {
namespace {

using CaptureRef = std::shared_ptr<SyslogCapture>;

// The real clock and times, unless the shell carries others (as tests do).
SyslogSetup syslog_setup_for(const JobContext& job) {
    if (job.app)
        if (auto managed = job.app->state().get<SyslogSetup>()) return *managed;
    return default_syslog_setup();
}

SyslogEventSink syslog_sink_for(const JobContext& job) {
    return [app = job.app](SyslogEvent event) {
        if (app) app->emit(syslog_event_name, syslog_event_text(std::move(event)));
    };
}

// Stops a capture on the blocking pool and waits for its last event. When
// the session check fails the capture is released here instead, which stops it too.
std::expected<void, std::string> stop_on_pool(Workbench& bench, const JobContext& job, CaptureRef capture) {
    auto stopped = bench.run_job(job, [capture](const JobContext&) mutable -> std::expected<json, std::string> {
        stop_capture(*capture);
        capture.reset();
        return json(nullptr);
    });
    if (!stopped) return std::unexpected(stopped.error());
    return {};
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::SyslogStart& op, const JobContext& job, const Caller&) {
    auto& slot = bench.state().capture_slot;
    auto previous = slot.take();
    if (!previous) return std::unexpected(std::string(capture_unavailable));
    // One capture at a time, whoever's: the old one ends before the new starts.
    if (*previous && **previous)
        if (auto ok = stop_on_pool(bench, job, std::move(**previous)); !ok) return std::unexpected(ok.error());

    auto started = std::make_shared<CaptureRef>();
    auto ran = bench.run_job(job, [setup = syslog_setup_for(job), sink = syslog_sink_for(job), target = op.target,
                                   started](const JobContext& ctx) -> std::expected<json, std::string> {
        std::optional<std::filesystem::path> tool;
        if (auto found = resolve_tool(ctx.tools, ToolKind::idevicesyslog)) tool = found->path;
        auto capture = syslog_start(setup, ContextTools(ctx.tools), target, tool, ctx.owner, sink);
        if (!capture) return std::unexpected(capture.error());
        *started = std::move(*capture);
        return json(nullptr);
    });
    if (!ran) return std::unexpected(ran.error());   // a capture started meanwhile stops with `started`
    CaptureRef capture = std::move(*started);
    const std::string id = capture->id;
    auto replaced = slot.replace(capture);
    if (!replaced) return std::unexpected(std::string(capture_unavailable));
    // A capture a concurrent start stored meanwhile gives way; its release stops it.
    replaced->reset();
    return json{{"session_id", id}};
}

ArmAnswer arm(Workbench& bench, const op::SyslogStop&, const JobContext& job, const Caller&) {
    auto held = bench.state().capture_slot.with([&](std::optional<CaptureRef>& s) -> CaptureRef {
        if (!s || !*s || (*s)->owner != job.owner) return nullptr;
        return *s;   // stays in the slot, stopped, until the next start or stop_all
    });
    if (!held) return std::unexpected(std::string(capture_unavailable));
    if (!*held) return json(nullptr);
    if (auto ok = stop_on_pool(bench, job, std::move(*held)); !ok) return std::unexpected(ok.error());
    return json(nullptr);
}

} // namespace vade
