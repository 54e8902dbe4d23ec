/*
 * Holds the services every page command shares and builds the command bodies as lambdas over this
 * object. The sign-in state is either given at construction or attached later through
 * LateAuthGate, which the gate and Android commands hold from the start; the sign-in bodies read
 * auth() on each call, so they see a state attached after wiring. The destructor cuts the exit
 * link, stops the pools and shuts the sign-in down, in that order.
 */
#include "shell/app_services.h"

#include <chrono>

#include "auth/account_commands.h"
#include "auth/avatar.h"
#include "auth/browser_sign_in.h"
#include "auth/logout.h"
#include "auth/session_check.h"
#include "platform/dirs.h"
#include "shell/android_commands.h"
#include "shell/asset_store.h"
#include "shell/update_health.h"
#include "update/launcher_refresh.h"

namespace vade {
namespace {

// Text that does not parse as JSON becomes the INVALID_RESPONSE error.
BodyResult status_reply(const std::string& text) {
    auto parsed = parse_ordered_json(text);
    if (!parsed) return std::unexpected(std::string("INVALID_RESPONSE"));
    return ReplyValue(std::move(*parsed));
}

std::unique_ptr<RuntimeUnpacker> make_unpacker(RuntimeUnpacker::Unpack unpack) {
    // A null unpack function leaves the unpacker's own default.
    if (unpack) return std::make_unique<RuntimeUnpacker>(std::move(unpack));
    return std::make_unique<RuntimeUnpacker>();
}

// What a sign-in command answers before the sign-in state exists.
BodyResult not_signed_in_yet() {
    return status_reply(unavailable_status_reply(AuthErrorCode::CONFIGURATION));
}

} // namespace

// The session check over a sign-in state that arrives later: nothing passes
// until then. Once attached the gate is never replaced, so the analysis
// access it hands out stays valid.
class LateAuthGate final : public SessionGate {
public:
    // Atomic, so readers on other threads see either no gate or the complete one.
    void attach(std::shared_ptr<AuthGate> gate) { gate_.store(std::move(gate)); }
    bool available() const override {
        auto g = gate_.load();
        return g && g->available();
    }
    SessionSnapshot ensure_session(bool force) override {
        auto g = gate_.load();
        // Before attach there is no gate, so the answer is a default snapshot.
        return g ? g->ensure_session(force) : SessionSnapshot{};
    }
    AnalysisAccess* analysis() override {
        auto g = gate_.load();
        return g ? g->analysis() : nullptr;
    }

private:
    std::atomic<std::shared_ptr<AuthGate>> gate_;
};

namespace {

std::shared_ptr<LateAuthGate> late_gate_for(const std::shared_ptr<AuthState>& auth,
                                            const std::shared_ptr<SessionGate>& gate) {
    // A late gate is made only when neither a sign-in state nor a gate was given.
    return auth || gate ? nullptr : std::make_shared<LateAuthGate>();
}

// An explicit gate wins, then the late gate, else the real session check over `auth`.
std::shared_ptr<SessionGate> gate_for(std::shared_ptr<AuthState> auth, std::shared_ptr<SessionGate> gate,
                                      const std::shared_ptr<LateAuthGate>& late) {
    if (gate) return gate;
    if (late) return late;
    return std::make_shared<AuthGate>(std::move(auth));
}

} // namespace

// Members initialise in declaration order, so late_gate_ exists before gate and gate, workspace,
// pools and runtime before bench, which takes them all.
AppServices::AppServices(Shell& shell_, std::shared_ptr<AuthState> auth, std::shared_ptr<SessionGate> gate_,
                         RuntimeUnpacker::Unpack unpack)
    : shell(shell_), runtime(make_unpacker(std::move(unpack))), auth_(auth), late_gate_(late_gate_for(auth, gate_)),
      gate(gate_for(auth, std::move(gate_), late_gate_)),
      bench(shell, gate, *workspace, pools, *runtime, [] { return app_data_dir(); }) {}

void ShellExitLink::exit(int code) {
    // The mutex keeps exit and cut from racing; after cut, exit does nothing.
    std::lock_guard lock(mu_);
    if (shell_) shell_->exit(code);
}

void ShellExitLink::cut() {
    std::lock_guard lock(mu_);
    shell_ = nullptr;
}

AppServices::~AppServices() {
    // Cut first, so a background launcher refresh ending during teardown no longer reaches the
    // shell.
    exit_link->cut();
    pools.stop_and_join(std::chrono::seconds(5));
    // A sign-in waiting for the browser would otherwise outlive everything here.
    if (auto state = auth()) (void)auth_shutdown(*state, std::chrono::seconds(5));
}

void AppServices::attach_auth(std::shared_ptr<AuthState> state) {
    // Ignored for services built with a state or a gate (no late gate), and once a state is
    // attached, so only the first call counts.
    if (!late_gate_ || auth()) return;
    auth_.store(state);
    late_gate_->attach(std::make_shared<AuthGate>(std::move(state)));
}

TaskSpawner AppServices::spawner() {
    // Captures this, so a spawned task must not be posted after the services are gone.
    return [this](std::function<void()> fn) { pools.requests.post(std::move(fn)); };
}

CommandBodies AppServices::bodies() {
    CommandBodies b;
    b.workspace_request = [this](const json& request, const std::string& window,
                                 const std::string& webview) -> BodyResult {
        // Each alternative of the workbench answer becomes a ReplyValue holding the same type.
        auto answer = bench.handle(request, Caller{window, webview});
        if (!answer) return std::unexpected(std::move(answer.error()));
        return std::visit(
            [](auto&& v) { return ReplyValue(std::in_place_type<std::decay_t<decltype(v)>>, std::move(v)); },
            std::move(*answer));
    };
    b.workspace_stop = [this]() { return workspace_stop(*workspace, pools.blocking, shell.dialogs()); };
    // Needs no sign-in state at all.
    b.auth_open_profile = [this]() -> BodyResult {
        auto opened = vade::auth_open_profile(shell.opener());
        if (!opened) return std::unexpected(std::string(auth_error_text(opened.error())));
        return ReplyValue(json(nullptr));
    };
    // Only a supervised application holds a handshake; the refresh may end it.
    b.after_ready = [this] {
        auto health = shell.state().get<UpdateHealth>();
        // The launcher refresh runs only when UpdateHealth is in the shell state and a check is
        // due; the shared exit link it captures outlives these services.
        if (health && update::launcher_check_due(*health, update::process_environment()))
            update::refresh_launcher_in_background([link = exit_link](int code) { link->exit(code); });
    };
    // Their own road to adb; without a usable sign-in they answer SESSION_REQUIRED.
    b.android_devices = [this]() { return android_devices_command({gate, &pools.blocking}); };
    b.android_read = [this](const std::string& serial, std::uint32_t transport_id) {
        return android_read_command({gate, &pools.blocking}, serial, transport_id);
    };
    // Services given only a gate, with no sign-in state and no late gate, get no sign-in bodies.
    if (!auth() && !late_gate_) return b;
    b.auth_status = [this](bool force) -> BodyResult {
        auto state = auth();
        // No state yet answers as an unavailable sign-in with CONFIGURATION.
        if (!state) return not_signed_in_yet();
        return status_reply(vade::auth_status(*state, force));
    };
    b.auth_logout = [this]() -> BodyResult {
        auto state = auth();
        if (!state) return not_signed_in_yet();
        // Logout gets callbacks to confirm and stop running workbench work before it signs out.
        WorkbenchStop stop{
            .confirm_stop_during_restore =
                [this] { return confirm_stop_during_restore(workspace.get(), pools.blocking, shell.dialogs()); },
            .stop_all = [this] { (void)stop_all(*workspace, pools.blocking); },
        };
        return status_reply(vade::auth_logout(*state, stop));
    };
    b.auth_start = [this](bool remember) -> BodyResult {
        auto state = auth();
        if (!state) return not_signed_in_yet();
        // A missing brand image passes an empty string.
        std::string brand = embedded_assets().lookup("/zuriz-vade.svg").value_or(std::string());
        return status_reply(vade::auth_start(*state, remember, shell.opener(), std::move(brand)));
    };
    b.auth_cancel = [this]() -> BodyResult {
        auto state = auth();
        if (!state) return not_signed_in_yet();
        return status_reply(vade::auth_cancel(*state));
    };
    b.auth_reopen = [this]() -> BodyResult {
        auto state = auth();
        if (!state) return not_signed_in_yet();
        return status_reply(vade::auth_reopen(*state, shell.opener()));
    };
    b.auth_profile_avatar = [this](const std::string& avatar_id) -> BodyResult {
        auto state = auth();
        // Unlike the other sign-in bodies, the avatar answers failures with plain error text
        // rather than a status reply.
        if (!state) return std::unexpected(std::string(auth_error_text(AuthErrorCode::CONFIGURATION)));
        auto image = vade::auth_profile_avatar(*state, avatar_id);
        if (!image) return std::unexpected(std::string(auth_error_text(image.error())));
        return ReplyValue(json(std::move(*image)));
    };
    return b;
}

} // namespace vade
