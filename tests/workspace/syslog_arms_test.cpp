/*
 * Drives the syslog_start and syslog_stop operations through the workbench fixture's handle,
 * against fake idevice_id and idevicesyslog tools in a temporary folder. The constructor registers
 * a syslog setup with a 10ms poll. SetUp installs and scripts the fakes, then saves settings whose
 * iphone_dir points at them in the bench technician's workspace. Helpers parse the syslog events
 * the shell received: one finds a session's ending event, another waits until a session has
 * delivered lines. The destructor takes any capture left in the slot.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "iphone/syslog_capture.h"
#include "platform/dirs.h"
#include "records/store.h"
#include "support/fake_tools.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using namespace std::chrono_literals;

// The device id that the scripted idevice_id lists and that every start request targets.
constexpr const char* udid = "00008030-001A2B3C4D5E802E";

// The capture arms through the road, over the fake idevicesyslog.
struct SyslogArms : ::testing::Test, testing::WorkbenchFixture<> {
    testing::TempDir scratch;
    testing::FakeToolFolder fakes{scratch.path() / "tools"};

    SyslogArms() {
        auto setup = std::make_shared<SyslogSetup>(default_syslog_setup());
        setup->poll = 10ms;
        shell.state().manage(setup);
    }
    void SetUp() override {
        for (const char* t : {"idevice_id", "idevicesyslog"}) fakes.install(t);
        // idevice_id -l prints the device id; any idevicesyslog call prints one line and then
        // waits 60000 ms, so a capture keeps running until it is stopped.
        fakes.table("call: idevice_id -l\nstdout: " + std::string(udid) +
                    "\\n\n\ncall: idevicesyslog *\nstdout: booted\\n\ndelay-ms: 60000\n");
        Settings settings;
        settings.iphone_dir = fakes.path().string();
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), testing::bench_technician));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
    }
    // Emptying the capture slot keeps a running capture from outliving the fixture.
    ~SyslogArms() override { (void)state.capture_slot.take(); }

    std::expected<json, std::string> start() {
        // A connected iphone target. The reply to the start carries the new session_id.
        json target{{"serial", udid}, {"transport", "iphone"}, {"transport_id", nullptr}, {"label", udid},
                    {"state", "connected"}};
        return handle(json{{"operation", "syslog_start"}, {"target", target}});
    }
    std::vector<json> syslog_events() const {
        std::vector<json> out;
        for (const auto& e : shell.events())
            if (e.name == syslog_event_name) out.push_back(json::parse(e.payload));
        return out;
    }
    // Returns the first event of the session with running false, which is its ending event.
    std::optional<json> last_of(const std::string& id) const {
        for (const auto& e : syslog_events())
            if (e["session_id"] == id && e["running"] == false) return e;
        return std::nullopt;
    }
    // Blocks until an event of this session carries lines, which shows that the fake tool's output
    // reached the capture.
    bool wait_for_lines(const std::string& id) {
        return shell.wait_for_events([&](const std::vector<testing::SentEvent>& sent) {
            for (const auto& e : sent) {
                if (e.name != syslog_event_name) continue;
                const json event = json::parse(e.payload);
                if (event["session_id"] == id && !event["lines"].empty()) return true;
            }
            return false;
        });
    }
};

TEST_F(SyslogArms, StartReplacesStopEnds) {
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    const std::string id1 = (*first)["session_id"];
    ASSERT_TRUE(wait_for_lines(id1));

    // A new start ends the running capture before its own begins.
    auto second = start();
    ASSERT_TRUE(second) << second.error();
    const std::string id2 = (*second)["session_id"];
    EXPECT_NE(id1, id2);
    // The first session's ending event was already sent by the time the second start returned.
    auto ended = last_of(id1);
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["message"], "Captura encerrada.");
    for (const auto& e : shell.events())
        if (e.name == syslog_event_name) EXPECT_TRUE(e.payload.starts_with(R"({"owner":"tec-1","session_id":)"));

    EXPECT_EQ(handle(json{{"operation", "syslog_stop"}}).value(), json(nullptr));
    auto stopped = last_of(id2);
    // The stop's reply comes only after the session's final event has been sent.
    ASSERT_TRUE(stopped) << "the stop answers after the last event";
    EXPECT_EQ((*stopped)["message"], "Captura encerrada.");
    EXPECT_EQ(handle(json{{"operation", "syslog_stop"}}).value(), json(nullptr)) << "stopping twice is harmless";
}

TEST_F(SyslogArms, OthersCaptureIsLeftToItsOwner) {
    // A capture owned by another technician, tec-2, placed directly in the slot.
    auto theirs = std::make_shared<SyslogCapture>("tec-2", "abc");
    (void)state.capture_slot.replace(theirs);
    EXPECT_EQ(handle(json{{"operation", "syslog_stop"}}).value(), json(nullptr));
    // A stop from this technician does not cancel another owner's capture.
    EXPECT_FALSE(theirs->cancel.raised());

    // A start that fails still ends the capture it found.
    json recovery{{"serial", "0AB"}, {"transport", "recovery"}, {"transport_id", nullptr}, {"label", "x"},
                  {"state", "recovery"}};
    // A recovery target is refused, yet the start still cancels the capture it found and leaves
    // the slot empty.
    auto refused = handle(json{{"operation", "syslog_start"}, {"target", recovery}});
    EXPECT_FALSE(refused);
    EXPECT_TRUE(theirs->cancel.raised());
    auto held = state.capture_slot.with([](auto& s) { return s.has_value(); });
    EXPECT_FALSE(*held);
}

} // namespace
} // namespace vade
