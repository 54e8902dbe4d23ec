#include <memory>
#include <optional>
#include <utility>

#include "android/guided_test_session.h"
#include "tools/tools.h"
#include "workspace/arms.h"
#include "workspace/road.h"

namespace vade {
namespace {

constexpr std::string_view hardware_not_yours = "Teste pertence a outra sessão.";

using HeldSession = std::shared_ptr<HardwareSession>;

// The shell's embedded files and, in tests, shorter limits.
GuidedTestSetup setup_for(const JobContext& job) {
    GuidedTestSetup setup;
    setup.owner = job.owner;
    if (job.app) {
        if (auto assets = job.app->state().get<GuidedTestAssets>()) setup.assets = assets->lookup;
        if (auto limits = job.app->state().get<GuidedTestLimits>()) setup.limits = *limits;
    }
    setup.emit = [app = job.app](const std::string& payload) {
        if (!app) return false;
        app->emit(hardware_event_name, payload);
        return true;
    };
    // The clean-up runs after the operation that started the session has
    // answered, perhaps cancelled: its adb runs under a flag of its own.
    setup.cleanup_tools = [tools = job.tools]() -> std::unique_ptr<OutsideTools> {
        ToolContext fresh = tools;
        fresh.cancel = CancelFlag{};
        return std::make_unique<ContextTools>(std::move(fresh));
    };
    return setup;
}

// Stops a session on the blocking pool between the session checks; when the
// check before fails, the session is released here instead, which stops it too.
std::expected<void, std::string> stop_session(Workbench& bench, const JobContext& job, HeldSession session) {
    auto holder = std::make_shared<HeldSession>(std::move(session));
    auto stopped = bench.run_job(job, [holder](const JobContext&) -> std::expected<json, std::string> {
        HeldSession s = std::move(*holder);
        s->stop();
        return json(nullptr);
    });
    if (HeldSession left = std::exchange(*holder, nullptr)) left->stop();
    if (!stopped) return std::unexpected(stopped.error());
    return {};
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::HardwareStart& op, const JobContext& job, const Caller&) {
    auto& slot = bench.state().hardware_slot;
    // Whoever's session is there ends first, even when this request is then refused.
    auto previous = slot.take();
    if (!previous) return std::unexpected(std::string(hardware_test_unavailable));
    if (*previous && **previous)
        if (auto stopped = stop_session(bench, job, std::move(**previous)); !stopped)
            return std::unexpected(stopped.error());
    if (!is_guided_test_name(op.test)) return std::unexpected(std::string(guided_test_invalid));

    auto started = std::make_shared<std::optional<GuidedTestStarted>>();
    auto ran = bench.run_job(job, [setup = setup_for(job), target = op.target, test = op.test,
                                   started](const JobContext& ctx) -> std::expected<json, std::string> {
        auto made = start_hardware_test(ContextTools(ctx.tools), target, test, setup);
        if (!made) return std::unexpected(made.error());
        *started = std::move(*made);
        return json(nullptr);
    });
    // A session made before a failed check is stopped as `started` goes.
    if (!ran) return std::unexpected(ran.error());
    HeldSession session = std::move((*started)->session);
    std::vector<std::string> page_command = std::move((*started)->page_command);
    started->reset();

    auto opened = bench.run_job(job, [target = op.target, page_command](const JobContext& ctx) -> std::expected<json, std::string> {
        auto ok = open_hardware_test_page(ContextTools(ctx.tools), target, page_command);
        if (!ok) return std::unexpected(ok.error());
        return json(nullptr);
    });
    if (!opened) {
        session->stop();   // the server ends and puts the phone back
        return std::unexpected(opened.error());
    }

    const std::string id = session->id;
    auto replaced = slot.replace(session);
    if (!replaced) {
        session->stop();
        return std::unexpected(std::string(hardware_test_unavailable));
    }
    // One stored by a concurrent start meanwhile gives way to this one.
    if (*replaced && **replaced) (**replaced)->stop();
    return json{{"session_id", id}};
}

ArmAnswer arm(Workbench& bench, const op::HardwareStop&, const JobContext& job, const Caller&) {
    using Taken = std::expected<HeldSession, std::string>;
    // Another technician's session stays where it is, running.
    auto taken = bench.state().hardware_slot.with([&](std::optional<HeldSession>& s) -> Taken {
        if (!s || !*s) return HeldSession{};
        if ((*s)->owner != job.owner) return std::unexpected(std::string(hardware_not_yours));
        HeldSession out = std::move(*s);
        s.reset();
        return out;
    });
    if (!taken) return std::unexpected(std::string(hardware_test_unavailable));
    if (!*taken) return std::unexpected(taken->error());
    if (!**taken) return json(nullptr);
    if (auto stopped = stop_session(bench, job, std::move(**taken)); !stopped) return std::unexpected(stopped.error());
    return json(nullptr);
}

} // namespace vade
