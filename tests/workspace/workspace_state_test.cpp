/*
 * Tests how the session slots of WorkspaceState are ended. cancel_all only raises flags and
 * empties some slots. stop_all also waits and stops at the first unusable slot. Restore
 * confirmation, workspace_stop, the close sequence and the destructor are covered too. Worker
 * threads stand in for session threads and spin until their cancel flag is raised. Sessions fills
 * every slot and registers one operation. The tests check which flags were raised, which slots
 * were emptied, which threads ended, and how a poisoned slot or a stopped task pool is reported.
 */
#include "workspace/workspace_state.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <gtest/gtest.h>

#include "support/poisoned_slot.h"
#include "support/scripted_dialogs.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::poison;
using testing::ScriptedDialogs;

// A stand-in for a session's own thread: runs until its flag is raised.
struct Worker {
    // Shared, so a copied Worker, as in the teardown test, still sees the thread end after the
    // original has gone.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::thread start(CancelFlag flag) {
        // The thread holds its own copies of the flag and of ended, so it does not depend on the
        // Worker object staying alive.
        return std::thread([flag, ended = ended] {
            while (!flag.raised()) std::this_thread::sleep_for(1ms);
            *ended = true;
        });
    }
    bool done() const { return *ended; }
};

// Every slot filled with a session whose thread waits for its flag.
struct Sessions {
    CancelFlag capture_stop, restore_cancel, hardware_stop, monitor_stop, serial_stop;
    Worker capture, restore, hardware, monitor, serial;
    std::shared_ptr<Guarded<RestoreState>> restore_state;
    std::optional<OperationGuard> operation;

    // restore_phase decides whether the restore counts as running; tests pass "completed" or
    // "failed" when no running restore is wanted.
    explicit Sessions(WorkspaceState& state, std::string restore_phase = "running") {
        auto cap = std::make_shared<SyslogCapture>("tec-1", "cap");
        capture_stop = cap->cancel;
        // The session is given its thread here; the assertions below expect the last reference to
        // a session to wait for that thread.
        cap->attach(capture.start(cap->cancel));
        (void)state.capture_slot.replace(cap);

        auto job = std::make_shared<RestoreJob>("tec-1");
        restore_cancel = job->cancel;
        restore_state = job->state;
        (void)job->state->with([&](RestoreState& s) {
            s.owner = "tec-1";
            s.target = "00008030-A";
            s.phase = restore_phase;
        });
        job->attach(restore.start(job->cancel));
        (void)state.restore_slot.replace(job);

        auto hw = std::make_shared<HardwareSession>("tec-1", "hw");
        hardware_stop = hw->cancel;
        hw->attach(hardware.start(hw->cancel));
        (void)state.hardware_slot.replace(hw);

        auto battery = std::make_shared<MonitorSession>("tec-1", "mon");
        monitor_stop = battery->cancel;
        battery->attach(monitor.start(battery->cancel));
        (void)state.monitor_slot.replace(battery);

        (void)state.firmware_slot.replace(std::make_shared<IpswSelection>(IpswSelection{.id = "fw"}));

        auto console = std::make_shared<SerialSession>("tec-1", "uart", true);
        serial_stop = console->cancel;
        console->attach(serial.start(console->cancel));
        (void)state.serial_slot.replace(console);

        // The guard is kept so tests can check that ending the workspace also raised this
        // operation's cancel flag.
        operation.emplace(std::move(*register_operation(state.operation_registry, "device:00008030-B")));
    }
};

template <class S>
bool holds(S& slot) {
    auto v = slot.with([](auto& o) { return o.has_value(); });
    return v && *v;
}

class WorkspaceStateTest : public ::testing::Test {
protected:
    TaskPool pool{4};
    ScriptedDialogs dialogs;
};

TEST_F(WorkspaceStateTest, CancelReachesEverySessionButLeavesARunningRestoreAlone) {
    WorkspaceState state;
    // cancel_all raises the capture and hardware flags but leaves those sessions in their slots.
    // Monitor, firmware and serial are emptied, and the emptied monitor and serial threads have
    // ended. A running restore gets no flag at all.
    Sessions s(state);
    cancel_all(state);

    EXPECT_TRUE(s.capture_stop.raised());
    EXPECT_TRUE(holds(state.capture_slot));
    EXPECT_TRUE(s.hardware_stop.raised());
    EXPECT_TRUE(holds(state.hardware_slot));
    EXPECT_TRUE(s.operation->cancel().raised());

    EXPECT_TRUE(s.monitor_stop.raised());
    EXPECT_FALSE(holds(state.monitor_slot));
    EXPECT_TRUE(s.monitor.done()) << "the monitor's last reference waits for its thread";
    EXPECT_FALSE(holds(state.firmware_slot));
    EXPECT_TRUE(s.serial_stop.raised());
    EXPECT_FALSE(holds(state.serial_slot));
    EXPECT_TRUE(s.serial.done()) << "the console's last reference waits for its reader";

    EXPECT_FALSE(s.restore_cancel.raised());
    EXPECT_TRUE(holds(state.restore_slot));
    EXPECT_TRUE(restore_is_running(*s.restore_state));
    EXPECT_FALSE(s.restore.done());
}

TEST_F(WorkspaceStateTest, CancelSkipsAnUnusableSlotAndReachesTheRest) {
    using Poison = std::function<void(WorkspaceState&)>;
    const std::pair<const char*, Poison> cases[] = {
        {"capture", [](WorkspaceState& w) { poison(w.capture_slot); }},
        {"monitor", [](WorkspaceState& w) { poison(w.monitor_slot); }},
        {"firmware", [](WorkspaceState& w) { poison(w.firmware_slot); }},
        {"hardware", [](WorkspaceState& w) { poison(w.hardware_slot); }},
        {"serial", [](WorkspaceState& w) { poison(w.serial_slot); }},
    };
    for (const auto& [name, poison_one] : cases) {
        SCOPED_TRACE(name);
        WorkspaceState state;
        Sessions s(state);
        poison_one(state);
        // Only the poisoned slot's flag stays down; the restore is not checked, since cancel_all
        // leaves it alone anyway.
        cancel_all(state);
        EXPECT_EQ(s.capture_stop.raised(), std::string_view(name) != "capture");
        EXPECT_EQ(s.monitor_stop.raised(), std::string_view(name) != "monitor");
        EXPECT_EQ(s.hardware_stop.raised(), std::string_view(name) != "hardware");
        EXPECT_EQ(s.serial_stop.raised(), std::string_view(name) != "serial");
        EXPECT_TRUE(s.operation->cancel().raised());
        // Teardown still ends every thread, the poisoned slot's included.
    }
}

TEST_F(WorkspaceStateTest, StopAllEndsAndWaitsForEverySession) {
    WorkspaceState state;
    Sessions s(state);
    // Unlike cancel_all, stop_all cancels the restore too and empties all six slots.
    auto stopped = stop_all(state, pool);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(s.capture.done());
    EXPECT_TRUE(s.restore.done());
    EXPECT_TRUE(s.hardware.done());
    EXPECT_TRUE(s.serial.done());
    EXPECT_TRUE(s.restore_cancel.raised());
    for (bool held : {holds(state.capture_slot), holds(state.restore_slot), holds(state.hardware_slot),
                      holds(state.monitor_slot), holds(state.firmware_slot), holds(state.serial_slot)})
        EXPECT_FALSE(held);
    EXPECT_TRUE(s.operation->cancel().raised());

    // Nothing left: stopping again succeeds.
    EXPECT_TRUE(stop_all(state, pool));
}

// stop_all works in the order capture, restore, hardware and returns the sentence of the first
// unusable slot. Earlier sessions are already ended; later ones keep their slots.
TEST_F(WorkspaceStateTest, StopAllEndsAtTheFirstUnusableSlotWithItsSentence) {
    {
        WorkspaceState state;
        Sessions s(state);
        poison(state.capture_slot);
        EXPECT_EQ(stop_all(state, pool).error(), "Captura indisponível.");
        // The later sessions keep their slots, their flags already raised.
        EXPECT_TRUE(holds(state.restore_slot));
        EXPECT_TRUE(holds(state.hardware_slot));
        // The flags were raised before the stop reached the poisoned slot, so later sessions are
        // cancelled but not yet released.
        EXPECT_TRUE(s.restore_cancel.raised());
        EXPECT_TRUE(s.hardware_stop.raised());
    }
    {
        WorkspaceState state;
        Sessions s(state);
        poison(state.restore_slot);
        EXPECT_EQ(stop_all(state, pool).error(), "Restauração indisponível.");
        EXPECT_TRUE(s.capture.done());
        EXPECT_FALSE(holds(state.capture_slot));
        EXPECT_TRUE(holds(state.hardware_slot));
    }
    {
        WorkspaceState state;
        Sessions s(state);
        poison(state.hardware_slot);
        EXPECT_EQ(stop_all(state, pool).error(), "Sessão indisponível.");
        EXPECT_TRUE(s.capture.done());
        EXPECT_TRUE(s.restore.done());
    }
}

TEST_F(WorkspaceStateTest, StopAllNamesAStopTaskThatEndedAbnormally) {
    TaskPool gone(1);
    // A pool stopped before use, so any stop task given to it is dropped unrun and stop_all
    // reports that task's failure sentence.
    ASSERT_TRUE(gone.stop_and_join(5s));   // its work is discarded, never run

    {
        WorkspaceState state;
        Worker w;
        auto cap = std::make_shared<SyslogCapture>("tec-1", "cap");
        cap->attach(w.start(cap->cancel));
        (void)state.capture_slot.replace(cap);
        // Dropping the local reference leaves the slot's as the only one, so releasing it ends the
        // worker's thread.
        cap.reset();
        EXPECT_EQ(stop_all(state, gone).error(), "Falha ao encerrar syslog.");
        EXPECT_TRUE(w.done()) << "the discarded task still released the capture";
    }
    {
        WorkspaceState state;
        (void)state.restore_slot.replace(std::make_shared<RestoreJob>("tec-1"));
        EXPECT_EQ(stop_all(state, gone).error(), "Falha ao encerrar a ferramenta de restauração.");
    }
    {
        WorkspaceState state;
        (void)state.hardware_slot.replace(std::make_shared<HardwareSession>("tec-1", "hw"));
        EXPECT_EQ(stop_all(state, gone).error(), "Falha ao encerrar o teste de hardware.");
    }
}

TEST(RestoreIsRunning, OnlyTheExactRunningPhaseOfAReadableState) {
    const std::pair<const char*, bool> cases[] = {
        {"running", true}, {"completed", false}, {"cancelled", false}, {"failed", false},
        {"Running", false}, {"running ", false}, {"", false},
    };
    for (const auto& [phase, running] : cases) {
        // Only the exact phase "running" counts; a different case or a trailing space does not.
        Guarded<RestoreState> s(RestoreState{.phase = phase});
        EXPECT_EQ(restore_is_running(s), running) << '"' << phase << '"';
    }
    Guarded<RestoreState> unreadable(RestoreState{.phase = "running"});
    poison(unreadable);
    // An unreadable state counts as not running, so it never triggers the question.
    EXPECT_FALSE(restore_is_running(unreadable));
}

TEST_F(WorkspaceStateTest, TheRestoreQuestionIsAskedOnlyForARunningRestore) {
    // A null state, an empty workspace, a finished restore and an unusable restore slot all allow
    // stopping without asking.
    EXPECT_TRUE(confirm_stop_during_restore(nullptr, pool, dialogs));

    WorkspaceState empty;
    EXPECT_TRUE(confirm_stop_during_restore(&empty, pool, dialogs));

    WorkspaceState finished;
    Sessions done(finished, "completed");
    EXPECT_TRUE(confirm_stop_during_restore(&finished, pool, dialogs));

    WorkspaceState unusable;
    poison(unusable.restore_slot);
    EXPECT_TRUE(confirm_stop_during_restore(&unusable, pool, dialogs));
    EXPECT_TRUE(dialogs.asked().empty());

    WorkspaceState running;
    Sessions s(running);
    dialogs.push(true);
    EXPECT_TRUE(confirm_stop_during_restore(&running, pool, dialogs));
    dialogs.push(false);
    EXPECT_FALSE(confirm_stop_during_restore(&running, pool, dialogs));
    // A dialog that fails to show counts as a refusal, so the restore is kept.
    dialogs.push(std::string("no display"));
    EXPECT_FALSE(confirm_stop_during_restore(&running, pool, dialogs));

    auto asked = dialogs.asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "Interromper restauração e sair");
    EXPECT_EQ(asked[0].text,
              "Existe uma restauração de iPhone em andamento. Sair irá interrompê-la e o aparelho poderá "
              "permanecer em Recovery ou DFU. Deseja continuar?");
    EXPECT_EQ(asked[0].kind, MessageKind::warning);
    EXPECT_EQ(asked[0].accept_label, "Interromper e sair");
    EXPECT_EQ(asked[0].refuse_label, "Continuar restauração");
    // Asking stops nothing by itself.
    EXPECT_FALSE(s.restore_cancel.raised());
}

TEST_F(WorkspaceStateTest, WorkspaceStopAsksFirstWhileARestoreRuns) {
    WorkspaceState state;
    Sessions s(state);
    dialogs.push(false);
    // A refusal still returns true but stops nothing, not even the capture.
    EXPECT_TRUE(workspace_stop(state, pool, dialogs));
    EXPECT_FALSE(s.restore_cancel.raised());
    EXPECT_FALSE(s.capture_stop.raised());
    EXPECT_TRUE(holds(state.restore_slot));

    dialogs.push(true);
    EXPECT_TRUE(workspace_stop(state, pool, dialogs));
    EXPECT_TRUE(s.restore.done());
    EXPECT_FALSE(holds(state.restore_slot));
    EXPECT_EQ(dialogs.asked().size(), 2u);
}

TEST_F(WorkspaceStateTest, CloseRunsOneSequenceAndAKeptRestoreKeepsTheWindow) {
    WorkspaceState state;
    Sessions s(state);
    ASSERT_TRUE(claim_close(state));
    EXPECT_FALSE(claim_close(state)) << "a second close while one is under way does nothing";

    dialogs.push(false);   // "Continuar restauração"
    // Keeping the restore makes the sequence return false and leaves stopping unset, so the window
    // stays open.
    EXPECT_FALSE(close_sequence(state, pool, dialogs));
    EXPECT_FALSE(state.stopping);
    EXPECT_FALSE(s.restore_cancel.raised());

    // The refused sequence released the close claim, so the next close can claim it again.
    ASSERT_TRUE(claim_close(state));   // the next close asks again
    dialogs.push(true);
    EXPECT_TRUE(close_sequence(state, pool, dialogs));
    EXPECT_TRUE(state.stopping);
    EXPECT_TRUE(s.restore.done());
    EXPECT_EQ(dialogs.asked().size(), 2u);
}

TEST_F(WorkspaceStateTest, CloseWithoutARestoreAsksNothing) {
    WorkspaceState state;
    Sessions s(state, "failed");
    ASSERT_TRUE(claim_close(state));
    // A failed restore is not running, so the close goes ahead without a question.
    EXPECT_TRUE(close_sequence(state, pool, dialogs));
    EXPECT_TRUE(dialogs.asked().empty());
    EXPECT_TRUE(s.capture.done());
}

TEST(WorkspaceStateTeardown, RaisesEveryFlagAndWaitsForTheSessionThreads) {
    // The Workers are copied out of Sessions; their shared flags show whether the threads ended
    // when WorkspaceState was destroyed.
    Worker capture, restore, hardware, monitor, serial;
    {
        WorkspaceState state;
        Sessions s(state);
        capture = s.capture;
        restore = s.restore;
        hardware = s.hardware;
        monitor = s.monitor;
        serial = s.serial;
    }
    EXPECT_TRUE(capture.done());
    EXPECT_TRUE(restore.done());
    EXPECT_TRUE(hardware.done());
    EXPECT_TRUE(monitor.done());
    EXPECT_TRUE(serial.done());
}

} // namespace
} // namespace vade
