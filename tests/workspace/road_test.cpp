/*
 * Tests the road every workspace request takes. A request is first decoded from JSON and then
 * passes the session gate. Next come the per-device operation keys, the runtime unpack and the
 * technician's store. The session is re-checked before a reply is returned. The fixture's gate
 * counts its checks and runs an optional hook on each numbered check, which lets a test end or
 * change the session at an exact step. Keys live in the operation registry; key_free registers a
 * key again, which succeeds only when no request still holds it.
 */
#include "workspace/road.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "records/store.h"
#include "support/hang_bound.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using testing::FakeShell;
using testing::ScopedLocalAppData;
using testing::ScriptedGate;

// The technician the tests treat as signed in, whose workspace folder they inspect.
constexpr const char* tech = "tec-1";

struct Road : ::testing::Test, testing::WorkbenchFixture<> {
    // Parses the text and passes it to the fixture's handle; a text that does not parse is
    // reported as a test failure.
    std::expected<json, std::string> call(std::string_view request_text) {
        auto parsed = parse_json(request_text);
        EXPECT_TRUE(parsed) << request_text;
        return handle(*parsed);
    }

    // True when the key can be taken again, i.e. the request that held it let go.
    bool key_free(const std::string& key) {
        return register_operation(state.operation_registry, key).has_value();
    }
};

// Two syslog requests that differ only by serial, used to show that device keys and the restore
// interlock concern one phone only.
const char* syslog_x = R"({"operation":"syslog_start","target":{"serial":"X","transport":"iphone","transport_id":null,"label":"iPhone","state":"device"}})";
const char* syslog_y = R"({"operation":"syslog_start","target":{"serial":"Y","transport":"iphone","transport_id":null,"label":"iPhone","state":"device"}})";

// The extra field is refused even while signed out, and the gate is never asked, so decoding runs
// first.
TEST_F(Road, DecodingComesBeforeTheGate) {
    gate->set(SessionStatus::signed_out, std::nullopt);
    auto r = call(R"({"operation":"cancel","force":true})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `request` for command `workspace_request`: unknown field `force`, there are no fields");
    EXPECT_EQ(gate->checks, 0);
}

TEST_F(Road, GateRefusals) {
    struct Case {
        const char* name;
        bool available;
        SessionStatus status;
        std::optional<std::string> user;
        const char* sentence;
    };
    // Each case pairs a gate state with its refusal sentence: an unavailable gate gives the
    // account-unavailable sentence, and signed out, pending and reconnecting all give the same
    // sign-in sentence.
    const Case cases[] = {
        {"start-up error", false, SessionStatus::ready, tech, "Conta Zuriz indisponível."},
        {"signed out", true, SessionStatus::signed_out, std::nullopt, "Entre com sua conta Zuriz para acessar a bancada."},
        {"pending", true, SessionStatus::pending, tech, "Entre com sua conta Zuriz para acessar a bancada."},
        {"reconnecting", true, SessionStatus::reconnecting, tech, "Entre com sua conta Zuriz para acessar a bancada."},
        {"ready without user", true, SessionStatus::ready, std::nullopt, "Conta indisponível."},
    };
    for (const auto& c : cases) {
        gate->available_ = c.available;
        gate->set(c.status, c.user);
        // A settings read, a cancel, a device operation and opening a service page are all refused
        // with the case's sentence.
        for (const char* req : {R"({"operation":"settings_get"})", R"({"operation":"cancel"})", syslog_x,
                                R"({"operation":"iphone_service","command":{"action":"open","service":"check_imei","panel":"p1","top":10}})"}) {
            auto r = call(req);
            ASSERT_FALSE(r) << c.name << " " << req;
            EXPECT_EQ(r.error(), c.sentence) << c.name << " " << req;
        }
        // Moving or closing a service page needs no account.
        auto resize = call(
            R"({"operation":"iphone_service","command":{"action":"resize","panel":"0f8fad5b-d9cb-469f-a165-70867728950e","top":10}})");
        // The resize answers null even while the gate refuses everything else.
        EXPECT_TRUE(resize && *resize == json(nullptr)) << c.name;
    }
    // No refused request reached the runtime unpack, and the refused syslog request left device:X
    // free.
    EXPECT_EQ(unpacks, 0);
    EXPECT_TRUE(key_free("device:X"));
}

TEST_F(Road, SettingsSavedThroughTheRoadReadBack) {
    auto defaults = call(R"({"operation":"settings_get"})");
    ASSERT_TRUE(defaults) << defaults.error();
    // A fresh store answers the default settings, with the dark theme.
    EXPECT_EQ((*defaults)["theme"], "dark");

    auto saved = call(R"({"operation":"settings_save","settings":{"theme":"sky","compact":true,"large_text":false,
        "auto_open":false,"notify_complete":true,"workshop":"Oficina Sé","contact":"","technician":"Ana",
        "adb_dir":"/opt/pt","iphone_dir":""}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, json(nullptr));

    auto read = call(R"({"operation":"settings_get"})");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["theme"], "sky");
    EXPECT_EQ((*read)["workshop"], "Oficina Sé");
    EXPECT_EQ((*read)["adb_dir"], "/opt/pt");

    // A relative tools folder is refused, and the folder saved before stays in place.
    auto bad = call(R"({"operation":"settings_save","settings":{"theme":"sky","compact":true,"large_text":false,
        "auto_open":false,"notify_complete":true,"workshop":"","contact":"","technician":"",
        "adb_dir":"relativo","iphone_dir":""}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Selecione uma pasta absoluta para as ferramentas.");
    EXPECT_EQ((*call(R"({"operation":"settings_get"})"))["adb_dir"], "/opt/pt");
}

TEST_F(Road, TheStoreStaysOpenForTheTechnicianAndAnEditElsewhereIsSeenAtOnce) {
    const auto dir = workspace_dir(*app_data_dir(), tech);
    ASSERT_TRUE(call(R"({"operation":"settings_get"})"));
    EXPECT_TRUE(state.store.lease_kept(dir)) << "kept after the request";

    {
        auto other = open_workspace_store(dir);   // another process's connection
        ASSERT_TRUE(other);
        // Each save through the other connection shows on the very next read, so settings are read
        // from the store on every request.
        for (Theme theme : {Theme::sky, Theme::sand}) {
            Settings s;
            s.theme = theme;
            ASSERT_TRUE(store_settings(*other, s));
            auto read = call(R"({"operation":"settings_get"})");
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, settings_to_json(s));
        }
    }
    // The last connection to close takes the write-ahead log with it: while
    // it is there, the store is still open.
    auto log_of = [](const std::filesystem::path& folder) { return folder / "workspace.sqlite-wal"; };
    // The other connection is closed by now, so the log's presence means the road's own connection
    // is still open.
    EXPECT_TRUE(std::filesystem::exists(log_of(dir)));

    // Another technician's request closes the first one's store; a stop closes it all.
    gate->set(SessionStatus::ready, "tec-2");
    ASSERT_TRUE(call(R"({"operation":"settings_get"})"));
    EXPECT_FALSE(std::filesystem::exists(log_of(dir)));
    const auto second = workspace_dir(*app_data_dir(), "tec-2");
    EXPECT_TRUE(std::filesystem::exists(log_of(second)));
    // stop_all closes the remaining store too.
    ASSERT_TRUE(stop_all(state, pools.blocking));
    EXPECT_FALSE(std::filesystem::exists(log_of(second)));
}

TEST_F(Road, AStoreReplacedUnderneathAnswersAsItIsNow) {
    const auto dir = workspace_dir(*app_data_dir(), tech);
    ASSERT_TRUE(call(R"({"operation":"settings_get"})"));
    // Writes 4096 bytes of 'z' and renames them over the database file while the road's connection
    // is open.
    std::ofstream(dir / "garbage") << std::string(4096, 'z');
    std::filesystem::rename(dir / "garbage", dir / "workspace.sqlite");
    // Both tries fail with the same sentence, so the store is read as it now is rather than
    // answered from earlier state.
    for (int i = 0; i < 2; ++i) {
        auto r = call(R"({"operation":"settings_get"})");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Não foi possível acessar os dados desta bancada.");
    }
    // With the database and its -wal and -shm files gone, the next request creates a fresh store
    // and succeeds.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir / (std::string("workspace.sqlite") + suffix));
    EXPECT_TRUE(call(R"({"operation":"settings_get"})"));
}

TEST_F(Road, CorruptedSettingsRowFailsEveryGatedRequestButCancel) {
    auto dir = workspace_dir(*app_data_dir(), tech);
    {
        auto db = open_workspace_store(dir);
        ASSERT_TRUE(db);
        // Inserts a settings row whose JSON is cut off, so reading settings cannot parse it.
        ASSERT_TRUE(db->exec("INSERT INTO preferences(id,value) VALUES(1,'{\"theme\":')"));
    }
    for (const char* req : {R"({"operation":"settings_get"})", R"({"operation":"tools_status"})"}) {
        auto r = call(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Não foi possível acessar os dados desta bancada.");
    }
    // Cancel still succeeds despite the broken row.
    EXPECT_TRUE(call(R"({"operation":"cancel"})"));
}

TEST_F(Road, RuntimeIsUnpackedOnceAndAFailureIsTriedAgain) {
    // The first unpack fails, and its sentence becomes the request's answer.
    unpack_step = [](const std::filesystem::path&) -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected(std::string("Não foi possível gravar o runtime."));
    };
    auto failed = call(R"({"operation":"settings_get"})");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Não foi possível gravar o runtime.");
    unpack_step = [](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
        return d / "native-tools" / "ok";
    };
    // After a failure the next request unpacks again and the third reuses the result, which makes
    // two unpacks in all.
    EXPECT_TRUE(call(R"({"operation":"settings_get"})"));
    EXPECT_TRUE(call(R"({"operation":"tools_status"})"));
    EXPECT_EQ(unpacks, 2);
    // The runtime slot holds the path from the successful unpack, whose last part is ok.
    auto slot = state.runtime_slot.lock();
    ASSERT_TRUE(slot && **slot);
    EXPECT_EQ((**slot)->filename(), "ok");
}

TEST_F(Road, RestoreInterlock) {
    // Marks a restore of serial X as running.
    put_restore("X", "running");
    // Both an operation on X and the iPhone device listing are refused while X restores.
    for (const char* req : {syslog_x, R"({"operation":"iphone_devices"})"}) {
        auto r = call(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Aguarde a restauração deste iPhone antes de iniciar outra operação.");
    }
    // Y still fails in this fixture, but not because of X's restore.
    auto other = call(syslog_y);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error(), "Aguarde a restauração deste iPhone antes de iniciar outra operação.");
    EXPECT_TRUE(call(R"({"operation":"settings_get"})"));

    // Once X's restore is completed, the interlock no longer applies to X.
    put_restore("X", "completed");
    auto after = call(syslog_x);
    ASSERT_FALSE(after);
    EXPECT_NE(after.error(), "Aguarde a restauração deste iPhone antes de iniciar outra operação.");
}

TEST_F(Road, AFailedDeviceArmReleasesItsKey) {
    // A serial no phone can have is refused before any tool runs.
    auto r = call(R"({"operation":"hardware_auto","target":{"serial":"-X","transport":"adb","transport_id":3,"label":"A","state":"device"},"test":"screen"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Aparelho Android inválido.");
    // The refused request gave back the device:-X key.
    EXPECT_TRUE(key_free("device:-X"));
}

TEST_F(Road, DeviceKeyConflicts) {
    // Holds device:X as a running operation would; the request for X is refused, while Y uses
    // another key.
    auto held = register_operation(state.operation_registry, "device:X");
    ASSERT_TRUE(held);
    auto r = call(syslog_x);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Aguarde a operação em andamento neste aparelho.");
    EXPECT_NE(call(syslog_y).error(), "Aguarde a operação em andamento neste aparelho.");
}

TEST_F(Road, ReplyIsDiscardedWhenTheSessionEndsBeforeTheFinalCheck) {
    struct Case { const char* name; std::optional<std::string> user; SessionStatus status; };
    const Case cases[] = {
        {"signed out", std::nullopt, SessionStatus::signed_out},
        {"another technician", std::string("tec-2"), SessionStatus::ready},
        {"reconnecting", std::string(tech), SessionStatus::reconnecting},
    };
    // Each case starts from a ready session for tech and a zeroed counter, so check numbers
    // restart at one.
    for (const auto& c : cases) {
        gate->set(SessionStatus::ready, tech);
        gate->checks = 0;
        // Gate, then the first re-check pass; the final re-check sees the change.
        gate->on_check = [&](int n) {
            if (n == 3) gate->set(c.status, c.user);
        };
        auto r = call(R"({"operation":"settings_get"})");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "A sessão foi encerrada durante a operação.") << c.name;
        // Exactly three checks run: the change made inside the third one is what that check sees,
        // and the reply is dropped.
        EXPECT_EQ(gate->checks, 3) << c.name;
    }
}

TEST_F(Road, SessionEndingDuringABlockingTaskDiscardsItsResult) {
    // settings_save: gate, first re-check, run_job's re-check, the task, run_job's second re-check.
    gate->on_check = [&](int n) {
        // The session moves to tec-2 at the fourth check, while the save runs as its task, so the
        // task's result is thrown away and the request answers session-ended.
        if (n == 4) gate->set(SessionStatus::ready, "tec-2");
    };
    auto r = call(R"({"operation":"settings_save","settings":{"theme":"sand","compact":false,"large_text":false,
        "auto_open":false,"notify_complete":false,"workshop":"","contact":"","technician":"","adb_dir":"","iphone_dir":""}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A sessão foi encerrada durante a operação.");
}

// A folder picker that waits until the test lets it answer.
struct HeldPicker {
    // Guards shown, set by the picker once it is open, and release, set by the test to let the
    // picker answer.
    std::mutex mu;
    std::condition_variable cv;
    bool shown = false, release = false;
};

TEST_F(Road, CancelRaisesTheFlagOfARunningOperation) {
    HeldPicker held;
    // The picker reports that it is open and then waits for release, so tools_select stays in the
    // middle of its operation.
    shell.scripted_dialogs().on_pick = [&] {
        std::unique_lock lock(held.mu);
        held.shown = true;
        held.cv.notify_all();
        held.cv.wait(lock, [&] { return held.release; });
    };
    shell.scripted_dialogs().push(std::optional<std::filesystem::path>("/opt/tools"));
    // Runs on another thread because it blocks inside the picker.
    auto running = std::async(std::launch::async, [&] { return call(R"({"operation":"tools_select","group":"android"})"); });
    {
        std::unique_lock lock(held.mu);
        held.cv.wait(lock, [&] { return held.shown; });
    }
    // A running restore is placed so the test can check that cancel leaves it alone.
    put_restore("X", "running");
    // Cancel answers null at once, while the picker is still waiting.
    auto cancelled = call(R"({"operation":"cancel"})");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, json(nullptr));
    {
        std::lock_guard lock(held.mu);
        held.release = true;
    }
    held.cv.notify_all();
    // Once released, tools_select answers with the session-ended sentence rather than succeeding,
    // because its flag was raised.
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A sessão foi encerrada durante a operação.");
    // cancel leaves a running restore alone.
    auto restore = state.restore_slot.lock();
    ASSERT_TRUE(restore && **restore);
    EXPECT_FALSE((***restore)->cancel.raised());
}

TEST_F(Road, KeyIsReleasedWhenTheRoadThrows) {
    // Throws from inside the second check, while the syslog request is on the road; key_free then
    // shows the key was released during unwinding.
    gate->on_check = [](int n) {
        if (n == 2) throw std::runtime_error("boom");
    };
    EXPECT_THROW(call(syslog_x), std::runtime_error);
    EXPECT_TRUE(key_free("device:X"));
}

TEST_F(Road, ConfirmDialog) {
    auto ready = call(R"({"operation":"settings_get"})");
    ASSERT_TRUE(ready);
    // A job context for tech whose session checks go through the fixture's gate.
    JobContext job{.app = &shell, .owner = tech, .auth = gate};
    auto& dialogs = shell.scripted_dialogs();

    dialogs.push(true);
    // An accepted dialog gives true; the dialog shows the given title, the Continuar and Cancelar
    // labels and the warning kind.
    EXPECT_TRUE(bench.confirm_dialog("Este registro será excluído desta bancada.", job, "Excluir registro"));
    auto shown = dialogs.asked().back();
    EXPECT_EQ(shown.title, "Excluir registro");
    EXPECT_EQ(shown.accept_label, "Continuar");
    EXPECT_EQ(shown.refuse_label, "Cancelar");
    EXPECT_EQ(shown.kind, MessageKind::warning);

    dialogs.push(false);
    // A refusal answers cancelled, and a queued string stands for a dialog that could not be
    // shown, which answers the cannot-confirm sentence.
    EXPECT_EQ(bench.confirm_dialog("t", job, "T").error(), "Operação cancelada.");
    dialogs.push(std::string("no display"));
    EXPECT_EQ(bench.confirm_dialog("t", job, "T").error(), "Não foi possível confirmar a operação.");

    // Signed out before the dialog would open: nothing is shown.
    auto before = dialogs.asked().size();
    gate->set(SessionStatus::signed_out, std::nullopt);
    EXPECT_EQ(bench.confirm_dialog("t", job, "T").error(), "A sessão foi encerrada durante a operação.");
    EXPECT_EQ(dialogs.asked().size(), before);

    // Signed out while the dialog is open, then "Continuar".
    gate->set(SessionStatus::ready, tech);
    dialogs.push(true);
    // Check 1 comes before the dialog and check 2 after it, so signing out at check 2 turns an
    // accepted dialog into the session-ended answer.
    gate->checks = 0;
    gate->on_check = [&](int n) {
        if (n == 2) gate->set(SessionStatus::signed_out, std::nullopt);
    };
    EXPECT_EQ(bench.confirm_dialog("t", job, "T").error(), "A sessão foi encerrada durante a operação.");
}

TEST_F(Road, OpenDataOpensTheTechniciansFolder) {
    auto r = call(R"({"operation":"open_data"})");
    ASSERT_TRUE(r) << r.error();
    // The opener was given exactly one path, the technician's workspace folder.
    ASSERT_EQ(shell.recording_opener().opened().size(), 1u);
    EXPECT_EQ(shell.recording_opener().opened()[0], workspace_dir(*app_data_dir(), tech).string());
    // A failing opener gives the sentence saying the folder could not be opened.
    shell.recording_opener().fail_with("no handler");
    EXPECT_EQ(call(R"({"operation":"open_data"})").error(), "Não foi possível abrir a pasta.");
}

// The first requests on a fresh data folder wait for the runtime's unpack,
// held until the cancel has been seen: each request the cancel reached,
// the one unpacking among them, answers as cancelled, and none fails; a
// request made after the cancel (the eighth the registry holds) gets its
// reply from the same unpack.
TEST_F(Road, CancelWhileTheFirstUnpackRunsAnswersCancelled) {
    std::promise<void> entered, cancel_seen;
    auto seen = cancel_seen.get_future().share();
    // The unpack reports that it has started and then blocks until the test has sent the cancel.
    unpack_step = [&](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
        entered.set_value();
        seen.wait();
        return d / "native-tools" / "digest";
    };
    const char* get = R"({"operation":"settings_get"})";
    std::vector<std::future<std::expected<json, std::string>>> first;
    // Seven concurrent requests, one of which runs the unpack while the others wait for it.
    for (int i = 0; i < 7; ++i) first.push_back(std::async(std::launch::async, [&] { return call(get); }));
    // hang_bound limits the wait, so an unpack that never starts fails the test instead of hanging
    // it.
    const auto unpacking = entered.get_future().wait_for(testing::hang_bound);
    auto cancelled = call(R"({"operation":"cancel"})");
    // Made after the cancel, this request waits on the same unpack and must succeed.
    auto later = std::async(std::launch::async, [&] { return call(get); });
    cancel_seen.set_value();
    ASSERT_EQ(unpacking, std::future_status::ready);
    ASSERT_TRUE(cancelled);

    // Any of the first seven may fail, but only as cancelled, and at least one must.
    int answered_cancelled = 0;
    for (auto& f : first) {
        auto r = f.get();
        if (!r) {
            EXPECT_EQ(r.error(), "Operação cancelada.");
            ++answered_cancelled;
        }
    }
    EXPECT_GE(answered_cancelled, 1) << "the request that unpacks was registered before the cancel";
    auto after = later.get();
    EXPECT_TRUE(after) << after.error();
    // All eight requests share one unpack.
    EXPECT_EQ(unpacks, 1);
}

} // namespace
} // namespace vade
