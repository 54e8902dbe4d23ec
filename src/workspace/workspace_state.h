// The one process-wide record of the workbench: the operation registry, one
// slot per kind of long-running session, the runtime folder and the flag of a
// close under way. Each slot has its own lock; nothing locks the whole record.
// Every session is a BackgroundSession held by shared_ptr: whatever leaves a
// slot is released after the slot's lock is gone, since the last release
// waits for the session's thread.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "android/hardware_session.h"
#include "base/slot.h"
#include "base/task_pool.h"
#include "iphone/ipsw_selection.h"
#include "iphone/monitor_session.h"
#include "iphone/restore_job.h"
#include "iphone/syslog_capture.h"
#include "platform/dialogs.h"
#include "records/store.h"
#include "serial/serial_session.h"
#include "workspace/operation_registry.h"

namespace vade {

// What each slot answers when its lock is unusable.
inline constexpr std::string_view capture_unavailable = "Captura indisponível.";
inline constexpr std::string_view restore_unavailable = "Restauração indisponível.";
inline constexpr std::string_view hardware_session_unavailable = "Sessão indisponível.";   // in stop_all
inline constexpr std::string_view hardware_test_unavailable = "Teste indisponível.";       // in the guided-test operations
inline constexpr std::string_view monitor_unavailable = "Acompanhamento indisponível.";
inline constexpr std::string_view firmware_unavailable = "Firmware indisponível.";
inline constexpr std::string_view restore_progress_unavailable = "Progresso indisponível.";
inline constexpr std::string_view serial_unavailable = "Porta indisponível.";

class WorkspaceState {
public:
    WorkspaceState() = default;
    WorkspaceState(const WorkspaceState&) = delete;
    WorkspaceState& operator=(const WorkspaceState&) = delete;
    // Raises every flag, the restore's included, then releases the sessions
    // in declared order, waiting for the threads of those it held last.
    ~WorkspaceState();

    // Declared order is the order of release at teardown.
    Slot<std::shared_ptr<SyslogCapture>> capture_slot;
    std::shared_ptr<OperationRegistry> operation_registry = OperationRegistry::create();
    Slot<std::shared_ptr<SerialSession>> serial_slot;
    Slot<std::filesystem::path> runtime_slot;
    Slot<std::shared_ptr<HardwareSession>> hardware_slot;
    Slot<std::shared_ptr<MonitorSession>> monitor_slot;
    Slot<std::shared_ptr<IpswSelection>> firmware_slot;
    Slot<std::shared_ptr<RestoreJob>> restore_slot;
    // Raised by a restore_start from its first check until its job is stored
    // or it fails, so two starts never both run the tool.
    std::atomic<bool> restore_starting{false};
    std::atomic<bool> stopping{false};
    // The signed-in technician's store, kept open between requests; closed
    // by stop_all (stop, sign-out, window close) and at teardown.
    StoreKeeper store;
};

// What `cancel` does: raises the cancel flags of the capture and the guided
// test and of every operation in progress, and empties the monitor, firmware
// and console slots (a slot's last reference waits for its session's thread).
// A running firmware restore is left alone: stopping it leaves the phone in
// Recovery or DFU, so it ends only through its own stop, which asks first, or
// through stop_all. Unusable slots are skipped; never fails.
void cancel_all(WorkspaceState& state);

// cancel_all with the restore's cancel flag raised as well and the store
// closed, then the capture, the restore and the guided test are taken out and
// waited for on the blocking pool, one after another. The first failure ends it; whatever
// was stopped stays stopped.
std::expected<void, std::string> stop_all(WorkspaceState& state, TaskPool& blocking);

// The restore's state can be read and its phase is exactly "running".
bool restore_is_running(Guarded<RestoreState>& restore);

// The question before a running restore is stopped: true when the technician
// chooses to stop it. A dialog that cannot be shown counts as no.
bool ask_exit_during_restore(Dialogs& dialogs);

// True (go on) when there is no state, no restore, or one that is not
// running; otherwise asks on the blocking pool and answers the choice, no
// when the question ended abnormally.
bool confirm_stop_during_restore(WorkspaceState* state, TaskPool& blocking, Dialogs& dialogs);

// The workspace_stop command: the restore question first when a restore is
// running (a no stops nothing and succeeds), then stop_all.
std::expected<void, std::string> workspace_stop(WorkspaceState& state, TaskPool& blocking, Dialogs& dialogs);

// The window close: claim_close swaps `stopping` to true and says whether
// this request starts the close sequence (false while one is under way).
// close_sequence asks about a running restore and stops everything; true
// means the window may be destroyed, false that it stays open with
// `stopping` lowered again.
bool claim_close(WorkspaceState& state);
bool close_sequence(WorkspaceState& state, TaskPool& blocking, Dialogs& dialogs);

} // namespace vade
