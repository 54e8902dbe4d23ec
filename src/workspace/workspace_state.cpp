#include "workspace/workspace_state.h"

#include <utility>

namespace vade {
namespace {

constexpr std::string_view syslog_stop_failed = "Falha ao encerrar syslog.";
constexpr std::string_view restore_stop_failed = "Falha ao encerrar a ferramenta de restauração.";
constexpr std::string_view hardware_stop_failed = "Falha ao encerrar o teste de hardware.";

enum class RestoreFlag { leave, raise };

// Each step holds one slot's lock at a time; what leaves a slot is released
// after its lock is gone, since releasing a session may wait for its thread.
void raise_every_flag(WorkspaceState& state, RestoreFlag restore) {
    auto raise = [](auto& session) {
        if (session && *session) (*session)->cancel.raise();
    };
    // Raised before the release too: an operation may still hold the session.
    auto end = [&raise](auto taken) {
        if (taken) raise(*taken);
    };
    // The operations first: one that stores a firmware selection asks its
    // flag under the slot's lock, so none is stored after the slot is emptied.
    if (state.operation_registry) state.operation_registry->raise_all();
    (void)state.capture_slot.with(raise);
    if (restore == RestoreFlag::raise) (void)state.restore_slot.with(raise);
    end(state.monitor_slot.take());
    (void)state.firmware_slot.take();
    (void)state.hardware_slot.with(raise);
    end(state.serial_slot.take());
}

// Takes a session out of its slot and stops it on the blocking pool, waiting
// for the end. The session is released on the pool thread too, even when the
// pool discards the work.
template <class Session>
std::expected<void, std::string> take_and_stop(Slot<std::shared_ptr<Session>>& slot, TaskPool& blocking,
                                               std::string_view unavailable, std::string_view failed) {
    auto taken = slot.take();
    if (!taken) return std::unexpected(std::string(unavailable));
    if (!*taken || !**taken) return {};
    auto stopped = run_blocking(blocking, [session = std::move(**taken)]() mutable {
        session->stop();
        session.reset();
    });
    if (!stopped) return std::unexpected(std::string(failed));
    return {};
}

} // namespace

void cancel_all(WorkspaceState& state) { raise_every_flag(state, RestoreFlag::leave); }

std::expected<void, std::string> stop_all(WorkspaceState& state, TaskPool& blocking) {
    raise_every_flag(state, RestoreFlag::raise);
    state.store.close();
    if (auto r = take_and_stop(state.capture_slot, blocking, capture_unavailable, syslog_stop_failed); !r) return r;
    if (auto r = take_and_stop(state.restore_slot, blocking, restore_unavailable, restore_stop_failed); !r) return r;
    return take_and_stop(state.hardware_slot, blocking, hardware_session_unavailable, hardware_stop_failed);
}

bool restore_is_running(Guarded<RestoreState>& restore) {
    auto running = restore.with([](const RestoreState& s) { return s.phase == restore_phase_running; });
    return running && *running;
}

bool ask_exit_during_restore(Dialogs& dialogs) {
    MessageDialog dialog{
        .title = "Interromper restauração e sair",
        .text = "Existe uma restauração de iPhone em andamento. Sair irá interrompê-la e o aparelho "
                "poderá permanecer em Recovery ou DFU. Deseja continuar?",
        .kind = MessageKind::warning,
        .accept_label = "Interromper e sair",
        .refuse_label = "Continuar restauração",
    };
    auto answer = dialogs.ask(dialog);
    return answer && *answer;
}

bool confirm_stop_during_restore(WorkspaceState* state, TaskPool& blocking, Dialogs& dialogs) {
    if (!state) return true;
    auto running = state->restore_slot.with([](auto& job) {
        return job && *job && restore_is_running(*(*job)->state);
    });
    if (!running || !*running) return true;
    auto answer = run_blocking(blocking, [&dialogs] { return ask_exit_during_restore(dialogs); });
    return answer && *answer;
}

std::expected<void, std::string> workspace_stop(WorkspaceState& state, TaskPool& blocking, Dialogs& dialogs) {
    if (!confirm_stop_during_restore(&state, blocking, dialogs)) return {};
    return stop_all(state, blocking);
}

bool claim_close(WorkspaceState& state) { return !state.stopping.exchange(true); }

bool close_sequence(WorkspaceState& state, TaskPool& blocking, Dialogs& dialogs) {
    if (!confirm_stop_during_restore(&state, blocking, dialogs) || !stop_all(state, blocking)) {
        state.stopping.store(false);
        return false;
    }
    return true;
}

WorkspaceState::~WorkspaceState() {
    raise_every_flag(*this, RestoreFlag::raise);
    // A slot whose lock is unusable keeps its value until the member itself
    // is destroyed below.
    (void)capture_slot.take();
    operation_registry.reset();
    (void)serial_slot.take();
    (void)runtime_slot.take();
    (void)hardware_slot.take();
    (void)monitor_slot.take();
    (void)firmware_slot.take();
    (void)restore_slot.take();
}

} // namespace vade
