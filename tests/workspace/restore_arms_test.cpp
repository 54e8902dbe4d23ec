/*
 * Exercises the iPhone restore operations end to end through the request handler. Fake
 * command-line tools stand in for the phone, and a small zip serves as the IPSW. The fixture does
 * three things: it registers a restore setup that polls every 10 ms, it points the runtime unpack
 * at a scratch folder holding the IPSW reading program, and it saves settings whose iPhone tools
 * folder is the fake one. Each test selects a firmware through a scripted file dialog, which
 * yields a 32-character id, and then starts, follows and stops a restore, checking refusals,
 * confirmation dialogs and restore events along the way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "iphone/ipsw_selection.h"
#include "iphone/restore_job.h"
#include "iphone/zip_fixture.h"
#include "platform/dirs.h"
#include "records/store.h"
#include "support/bundled_program.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

// Serial used in every fake tool answer and as serial and label in each start request's target.
constexpr const char* udid = "00008030-001A2B3C4D5E802E";

// The restore arms through the road, over the fake iPhone tools.
struct RestoreArms : ::testing::Test, testing::WorkbenchFixture<> {
    testing::TempDir scratch;
    // Declared after scratch because its folder is built from scratch.path() during member
    // initialization.
    testing::FakeToolFolder fakes{scratch.path() / "tools"};
    // The file name carries a model and version, but the content the reader sees is the zip
    // written in SetUp.
    std::filesystem::path ipsw = scratch.path() / "iPhone14,2_17.1_21B74_Restore.ipsw";
    // The runtime folder, with the IPSW reading program built here.
    std::filesystem::path runtime = scratch.path() / "runtime";

    RestoreArms() {
        // Copies the default setup and shortens its poll to 10 ms, so progress from the fake
        // restore tool is picked up quickly in the test.
        auto setup = std::make_shared<RestoreSetup>(default_restore_setup());
        setup->poll = 10ms;
        shell.state().manage(setup);
        // Every runtime unpack answers the scratch runtime folder, so requests use the reader
        // placed there rather than a real unpacked runtime.
        unpack_step = [this](const std::filesystem::path&) -> std::expected<std::filesystem::path, std::string> {
            return runtime;
        };
    }
    void SetUp() override {
        // Puts the real IPSW reading program built for the tests into the runtime folder, where
        // selection looks for it by folder and name.
        testing::place_bundled_program(runtime, ipsw_reader_folder, ipsw_reader_name, VADE_IPSW_READER);
        for (const char* t : {"idevice_id", "ideviceinfo", "idevicerestore"}) fakes.install(t);
        // The fake restore tool prints a 30% progress line and then waits a minute, so a started
        // restore stays running long enough to be observed and stopped.
        tools("call: idevicerestore *\nstdout: Sending 30%\\n\ndelay-ms: 60000\n");
        const std::string manifest = R"(<plist><dict><key>ProductVersion</key><string>17.1</string>
<key>ProductBuildVersion</key><string>21B74</string><key>SupportedProductTypes</key><array><string>iPhone14,2</string></array></dict></plist>)";
        // The zip holds a BuildManifest naming version 17.1, build 21B74 and model iPhone14,2,
        // plus a 1100-byte padding entry.
        testing::write_text(ipsw, testing::make_zip({{"BuildManifest.plist", manifest}, {"pad", std::string(1100, 'p')}}));
        Settings settings;
        settings.iphone_dir = fakes.path().string();
        // Saves the settings into the bench technician's workspace store; either step failing
        // stops the test before any tool could run from a real folder.
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), testing::bench_technician));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
    }
    // Takes and discards whatever job is left in the restore slot when the fixture ends.
    ~RestoreArms() override { (void)state.restore_slot.take(); }

    // The phone's answers, then the restore tool's.
    void tools(const std::string& restore, const std::string& model = "iPhone14,2") {
        // Builds the fake answer table: the device list returns the serial, ProductType returns
        // the model and UniqueChipID returns 171, followed by the caller's restore entries; a
        // blank line separates entries.
        fakes.table("call: idevice_id -l\nstdout: " + std::string(udid) + "\\n\n\ncall: ideviceinfo -u " + udid +
                    " -k ProductType\nstdout: " + model + "\\n\n\ncall: ideviceinfo -u " + udid +
                    " -k UniqueChipID\nstdout: 171\\n\n\n" + restore);
    }
    // Sends a request that carries only the operation name.
    std::expected<json, std::string> call(const std::string& op) { return handle(json{{"operation", op}}); }
    std::expected<json, std::string> start(const std::string& firmware_id, bool erase = false) {
        // A connected iphone target with no transport id.
        json target{{"serial", udid}, {"transport", "iphone"}, {"transport_id", nullptr}, {"label", udid},
                    {"state", "connected"}};
        return handle(json{{"operation", "restore_start"}, {"target", target}, {"firmware_id", firmware_id},
                           {"erase", erase}});
    }
    // Queues the IPSW as the file dialog's answer and returns the new selection id, or an empty
    // string after a recorded failure.
    std::string select() {
        shell.scripted_dialogs().push(std::optional(ipsw));
        auto r = call("restore_select");
        EXPECT_TRUE(r) << r.error();
        return r ? (*r)["id"].get<std::string>() : "";
    }
    // Keeps only restore events, parsed from their JSON payloads, in the order they were sent.
    std::vector<json> restore_events() const {
        std::vector<json> out;
        for (const auto& e : shell.events())
            if (e.name == restore_event_name) out.push_back(json::parse(e.payload));
        return out;
    }
};

TEST_F(RestoreArms, SelectStartFollowStop) {
    auto& dialogs = shell.scripted_dialogs();
    // An empty optional stands for a dialog closed without a choice.
    dialogs.push(std::optional<std::filesystem::path>{});
    EXPECT_EQ(call("restore_select").value(), json(nullptr)) << "a closed dialog answers null";
    const std::string id = select();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(call("restore_select").value(), json(nullptr)) << "closed again: the selection stays";

    // An id that was never selected is refused with the sentence asking to select the firmware
    // again.
    EXPECT_EQ(start("old").error(), "Selecione o firmware novamente.");
    // With erase, a confirmation is asked first; the queued refusal makes the start answer
    // cancelled.
    dialogs.push(false);
    EXPECT_EQ(start(id, true).error(), "Operação cancelada.");
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].title, "Apagar e restaurar iPhone");
    // The fake reports UniqueChipID 171, shown here as ECID ab, its hexadecimal form, next to the
    // model and the version read from the manifest.
    EXPECT_NE(dialogs.asked()[0].text.find("iPhone14,2 (ECID ab) com iOS 17.1"), std::string::npos);

    // Queues an accepting answer so this start goes ahead.
    dialogs.push(true);
    auto started = start(id);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["phase"], "running");
    EXPECT_EQ((*started)["message"], "Restauração em andamento. Mantenha o cabo conectado.");

    // While it runs: a second start, a new selection and the phone's other work wait.
    EXPECT_EQ(start(id).error(), "Uma restauração já está em andamento.");
    EXPECT_EQ(call("restore_select").error(), "Aguarde a restauração atual antes de escolher outro firmware.");
    EXPECT_EQ(call("iphone_devices").error(), "Aguarde a restauração deste iPhone antes de iniciar outra operação.");
    // cancel leaves a running restore alone.
    EXPECT_TRUE(call("cancel"));
    // Copies the job pointer out of the slot to check that the cancel request did not raise its
    // cancel flag.
    auto job = state.restore_slot.with([](auto& j) { return *j; });
    EXPECT_FALSE((*job)->cancel.raised());

    // Waits for the first restore event, which comes after the fake tool's progress line.
    ASSERT_TRUE(shell.wait_for_events([](const std::vector<testing::SentEvent>& sent) {
        return std::any_of(sent.begin(), sent.end(), [](const auto& e) { return e.name == restore_event_name; });
    }));
    auto live = call("restore_state");
    ASSERT_TRUE(live) << live.error();
    // The 30 comes from the fake tool's "Sending 30%" line.
    EXPECT_EQ((*live)["percent"], 30);

    // Stopping asks for confirmation: a refusal answers cancelled and leaves the restore running,
    // and acceptance stops it and answers null.
    dialogs.push(false);
    EXPECT_EQ(call("restore_stop").error(), "Operação cancelada.");
    dialogs.push(true);
    EXPECT_EQ(call("restore_stop").value(), json(nullptr));
    auto final_state = call("restore_state").value();
    // The stop shows as the cancelled phase both in the state and in the last event, and the
    // session's restore-cache folder is removed.
    EXPECT_EQ(final_state["phase"], "cancelled");
    EXPECT_EQ(restore_events().back()["phase"], "cancelled");
    EXPECT_FALSE(std::filesystem::exists(workspace_dir(app_data_dir().value(), testing::bench_technician) /
                                         "restore-cache" / final_state["session_id"].get<std::string>()));
}

TEST_F(RestoreArms, OtherModelIsRefusedBeforeAnyQuestion) {
    const std::string id = select();
    // The selection was read while the phone reported iPhone14,2; switching the fake phone to
    // iPhone15,2 makes the model check refuse the start before any confirmation.
    tools("call: idevicerestore *\nexit: 0\n", "iPhone15,2");
    EXPECT_EQ(start(id).error(), "O IPSW selecionado é de outro modelo de iPhone.");
    EXPECT_TRUE(shell.scripted_dialogs().asked().empty());

    // Another technician's job: no state, and a stop asks nothing and stops nothing.
    auto theirs = std::make_shared<RestoreJob>("tec-2", "sid");
    (void)theirs->state->with([](RestoreState& s) { s.phase = "running"; });
    (void)state.restore_slot.replace(theirs);
    // The slot now holds a running job owned by tec-2, not the fixture's technician, so its state
    // is not shown to this one.
    EXPECT_EQ(call("restore_state").value(), json(nullptr));
    EXPECT_EQ(call("restore_stop").value(), json(nullptr));
    EXPECT_FALSE(theirs->cancel.raised());
    EXPECT_TRUE(shell.scripted_dialogs().asked().empty());
}

// A cancel while the reading program runs ends the selection at once: the
// answer is the cancel's, the program is gone, and the firmware slot is
// empty (the earlier selection dropped) and takes the next one.
TEST_F(RestoreArms, CancelEndsASelectionInProgress) {
    const std::string earlier = select();
    const auto table = scratch.path() / "reader-table.txt";
    const auto pids = scratch.path() / "reader.pids";
    // The reading program is replaced by the fake tool, which takes its table from
    // FAKE_TOOL_TABLE, writes its pid to a file and sleeps past the test, so the selection stays
    // inside the program until something ends it.
    testing::ScopedEnv answers("FAKE_TOOL_TABLE", table.string());
    testing::write_text(table, "call: *\npid-file: " + pids.string() + "\ndelay-ms: " + testing::outliving_ms() + "\n");
    testing::place_bundled_program(runtime, ipsw_reader_folder, ipsw_reader_name, VADE_FAKE_TOOL);

    shell.scripted_dialogs().push(std::optional(ipsw));
    std::expected<json, std::string> answer;
    // Selection runs on its own thread because it blocks while the reading program runs.
    std::thread selecting([&] { answer = call("restore_select"); });
    // Waits for one pid, so the cancel only comes once the reading program has started.
    const auto started = testing::wait_for_pids(pids, 1);
    EXPECT_TRUE(call("cancel"));
    selecting.join();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(answer.error(), "Operação cancelada.");
    EXPECT_TRUE(testing::process_ended(started[0]));
    // The firmware slot is empty, so the earlier selection is dropped as well as the one in
    // progress.
    EXPECT_FALSE(state.firmware_slot.with([](auto& s) { return s.has_value(); }).value());
    EXPECT_EQ(start(earlier).error(), "Selecione o firmware novamente.");

    // Puts the real reader back so the next selection can read the IPSW.
    testing::place_bundled_program(runtime, ipsw_reader_folder, ipsw_reader_name, VADE_IPSW_READER);
    const std::string next = select();
    EXPECT_EQ(next.size(), 32u);
    EXPECT_NE(next, earlier);
}

} // namespace
} // namespace vade
