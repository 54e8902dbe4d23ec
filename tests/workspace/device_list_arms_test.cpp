/*
 * Drives the "android_devices" and "iphone_devices" operations through handle(), with fake adb,
 * fastboot, idevice_id and irecovery executables answering from recorded output files. SetUp
 * installs the fakes and stores settings in the "tec-1" workspace. It also sets FAKE_TOOL_LOG so
 * each fake appends the command it was run with to a log that the tests read back. Each test
 * builds a call table with answer() before calling; because the table only grows, loops and later
 * steps clear table_ first. The checks cover the returned rows, the refusal sentences, which tools
 * actually ran, and the restore and session checks that stop a listing.
 */
#include "workspace/road.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "records/store.h"
#include "support/expect_outcome.h"
#include "support/fake_tools.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using testing::FakeToolFolder;
using testing::ScriptedGate;

// The trailing slash matters because answer() appends the bare file name to this prefix.
const std::string recorded_dir = std::string(VADE_TEST_DATA_DIR) + "/devices/";

// The two lists through the whole road, answered by the fake tools, which the
// technician's settings point at.
struct DeviceLists : ::testing::Test, testing::WorkbenchFixture<> {
    testing::TempDir scratch;
    FakeToolFolder fakes{scratch.path() / "tools"};
    std::filesystem::path log = scratch.path() / "calls.log";

    void SetUp() override {
        // One fake per listing tool, all in the same scratch folder, so one folder setting serves
        // both the Android and the iPhone tools.
        for (const char* tool : {"adb", "fastboot", "idevice_id", "irecovery"}) fakes.install(tool);
        Settings settings;
        settings.adb_dir = fakes.path().string();
        settings.iphone_dir = fakes.path().string();
        // app_data_dir() is unwrapped with value(), so a missing data directory throws here
        // instead of failing an assertion.
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), "tec-1"));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    }
    // Unset so the log path does not leak into later tests in the same process.
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }

    // Each listing tool answers the recorded output in `file` (or nothing).
    void answer(const std::string& call, const std::string& file, int exit = 0) {
        // Each entry is a "call:" line, an optional "stdout-file:" line and an "exit:" line,
        // closed by a blank line. The whole accumulated table is rewritten each time, so earlier
        // entries stay in force. For example, answer("irecovery -q", "", 255) adds only the call
        // and "exit: 255".
        table_ += "call: " + call + "\n";
        if (!file.empty()) table_ += "stdout-file: " + recorded_dir + file + "\n";
        table_ += "exit: " + std::to_string(exit) + "\n\n";
        fakes.table(table_);
    }

    std::expected<json, std::string> call(std::string_view operation) {
        return handle(json{{"operation", operation}});
    }

    // Grows across answer() calls until a test clears it.
    std::string table_;
};

// The adb rows come first, in adb's order, followed by the fastboot rows. Fastboot rows use the
// serial as the label and have a null transport_id. A serial seen by both tools gives two separate
// rows.
TEST_F(DeviceLists, AndroidRowsAsThePageSendsThemBack) {
    answer("adb devices -l", "adb-three-phones.txt");
    answer("fastboot devices", "fastboot-two.txt");
    auto reply = call("android_devices");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(),
              R"([{"label":"SM G973F","serial":"R58M31ABCDE","state":"device","transport":"adb","transport_id":3},)"
              R"({"label":"sdk gphone64 x86 64","serial":"emulator-5554","state":"device","transport":"adb","transport_id":4},)"
              R"({"label":"Redmi Note 7","serial":"192.168.1.20:5555","state":"device","transport":"adb","transport_id":7},)"
              R"({"label":"R58M31ABCDE","serial":"R58M31ABCDE","state":"bootloader","transport":"fastboot","transport_id":null},)"
              R"({"label":"HT7A1B2C3D","serial":"HT7A1B2C3D","state":"bootloader","transport":"fastboot","transport_id":null}])");
    // Only these two commands ran, adb before fastboot, so an Android listing starts no iPhone
    // tool.
    EXPECT_EQ(testing::logged_calls(log), (std::vector<std::string>{"adb devices -l", "fastboot devices"}));

    // A row goes back unchanged in a later request's target.
    json back = {{"operation", "android_collect"}, {"target", (*reply)[0]}};
    auto decoded = decode_request(back);
    ASSERT_TRUE(decoded) << decoded.error();
    // The Target fields are positional (serial, transport, id, label, state); the JSON key order
    // has no bearing on decoding.
    EXPECT_EQ(std::get<op::AndroidCollect>(*decoded).target,
              (Target{"R58M31ABCDE", Transport::adb, 3, "SM G973F", "device"}));
}

TEST_F(DeviceLists, AndroidStatesAndFailures) {
    struct Case {
        const char* name;
        const char* adb_file;
        int adb_exit;
        std::expected<std::string, std::string> reply;
    };
    // A zero exit with unparseable output gives the invalid-list sentence. A non-zero exit gives
    // the refusal sentence carrying the exit code, whatever the output is.
    const Case cases[] = {
        {"nothing attached", "adb-none.txt", 0, "[]"},
        {"unauthorized", "adb-unauthorized.txt", 0,
         R"([{"label":"0123456789ABCDEF","serial":"0123456789ABCDEF","state":"unauthorized","transport":"adb","transport_id":5}])"},
        {"offline without id", "adb-offline.txt", 0,
         R"([{"label":"HT7A1B2C3D","serial":"HT7A1B2C3D","state":"offline","transport":"adb","transport_id":null}])"},
        {"no permissions", "adb-no-permissions.txt", 0,
         R"([{"label":"0123456789ABCDEF","serial":"0123456789ABCDEF","state":"no_permissions","transport":"adb","transport_id":1}])"},
        {"CRLF", "adb-crlf.txt", 0,
         R"([{"label":"SM A515F","serial":"R58M31ABCDE","state":"device","transport":"adb","transport_id":2}])"},
        {"daemon banner", "adb-daemon-banner.txt", 0, std::unexpected("A lista ADB é inválida.")},
        {"garbage", "adb-garbage.txt", 0, std::unexpected("A lista ADB é inválida.")},
        {"refused", "adb-garbage.txt", 1,
         std::unexpected("A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões.")},
    };
    for (const auto& c : cases) {
        // Clearing leaves only this case's two answers in the table.
        table_.clear();
        answer("adb devices -l", c.adb_file, c.adb_exit);
        // Fastboot prints nothing, so every expected reply holds adb rows only.
        answer("fastboot devices", "");
        // expect_outcome compares either the dumped JSON or the error sentence, labelled with the
        // case name.
        testing::expect_outcome(call("android_devices"), c.reply, c.name, [](const json& j) { return j.dump(); });
    }
}

// idevice_id rows are "connected" with transport "iphone". An irecovery row uses its mode as both
// state and transport, and the model string it reports as the label.
TEST_F(DeviceLists, IphonesInEveryMode) {
    answer("idevice_id -l", "idevice_id-two.txt");
    answer("irecovery -q", "irecovery-recovery.txt");
    auto reply = call("iphone_devices");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json::parse(R"([
        {"label":"00008030-001A2B3C4D5E802E","serial":"00008030-001A2B3C4D5E802E","state":"connected","transport":"iphone","transport_id":null},
        {"label":"3a6f1c2b9d4e5f60718293a4b5c6d7e8f9012345","serial":"3a6f1c2b9d4e5f60718293a4b5c6d7e8f9012345","state":"connected","transport":"iphone","transport_id":null},
        {"label":"iPhone10,6","serial":"001A2B3C4D5E6F70","state":"recovery","transport":"recovery","transport_id":null}])"));

    table_.clear();
    answer("idevice_id -l", "");
    answer("irecovery -q", "irecovery-dfu.txt");
    EXPECT_EQ(call("iphone_devices").value(), json::parse(
        R"([{"label":"iPhone10,6","serial":"000A1b2C3d4E5f60","state":"dfu","transport":"dfu","transport_id":null}])"));

    // No phone in Recovery: irecovery fails, and that is no error.
    table_.clear();
    answer("idevice_id -l", "");
    // No output and exit 255 yield an empty array, not an error.
    answer("irecovery -q", "", 255);
    EXPECT_EQ(call("iphone_devices").value(), json::array());

    table_.clear();
    answer("idevice_id -l", "adb-garbage.txt");
    EXPECT_EQ(call("iphone_devices").error(), "Lista de iPhones inválida.");
}

TEST_F(DeviceLists, IphoneListWaitsForARunningRestore) {
    answer("adb devices -l", "adb-none.txt");
    answer("fastboot devices", "");
    answer("idevice_id -l", "idevice_id-two.txt");
    answer("irecovery -q", "", 255);

    // The running restore is for a serial that appears in neither tool's answer here, yet the
    // listing is still refused before any tool runs, as the empty log shows.
    put_restore("001A2B3C4D5E6F70", "running");
    auto refused = call("iphone_devices");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Aguarde a restauração deste iPhone antes de iniciar outra operação.");
    EXPECT_TRUE(testing::logged_calls(log).empty());
    // Android phones may still be listed.
    EXPECT_EQ(call("android_devices").value(), json::array());

    put_restore("001A2B3C4D5E6F70", "completed");
    // With the restore completed, both idevice_id rows come back and the failing irecovery adds
    // none.
    EXPECT_EQ(call("iphone_devices").value().size(), 2u);
}

TEST_F(DeviceLists, ListDiscardedWhenTheSessionEndsMeanwhile) {
    answer("adb devices -l", "adb-three-phones.txt");
    answer("fastboot devices", "");
    // Signed out once both tools have answered: only the check after the task sees it.
    gate->on_check = [this](int) {
        if (testing::logged_calls(log).size() == 2) gate->set(SessionStatus::signed_out, std::nullopt);
    };
    auto reply = call("android_devices");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "A sessão foi encerrada durante a operação.");
    // Both tools still ran; the sign-out discards their result instead of preventing the run.
    EXPECT_EQ(testing::logged_calls(log).size(), 2u);
}

} // namespace
} // namespace vade
