// The iPhone reads, mode changes, collection and battery monitor through the
// whole road, answered by the fake tools and the fake analysis service.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "fakes/fake_analysis_service.h"
#include "platform/dirs.h"
#include "records/store.h"
#include "iphone/battery_monitor.h"
#include "support/fake_clock.h"
#include "support/fake_iphone.h"
#include "support/fake_tools.h"
#include "support/scoped_env.h"
#include "support/analysis_gate.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::AnalysisGate;
using testing::AnalysisService;
using testing::FakeToolFolder;

// Technician whose workspace store receives the settings in SetUp; the monitor's events carry it
// as their owner.
constexpr const char* tech = "tec-1";
// Serial that the fake listing reports and that every expected tool command line embeds after -u,
// so the target and the tools' answers always name the same phone.
constexpr const char* udid = "00008030-001A2B3C4D5E802E";
// The trailing slash lets the tests append fixture names such as "iphone/battery.txt" directly.
const std::string data_dir = std::string(VADE_TEST_DATA_DIR) + "/";

// Moves the fake clock 2.5 s per tick: a round's wait is 50 s, so a
// one-minute monitor makes exactly two rounds.
class LeapingSleeper final : public Sleeper {
public:
    // Holds a reference only, so the clock must outlive the sleeper; in the monitor test both are
    // locals, with the clock declared first.
    explicit LeapingSleeper(testing::FakeClock& clock) : clock_(clock) {}
    // Ignores both durations it is given. A raised stop returns false before the clock moves, so a
    // stopped wait costs no fake time; otherwise each call adds 2500 ms and reports a full sleep.
    bool sleep_for(std::chrono::milliseconds, const std::function<bool()>& stop, std::chrono::milliseconds) override {
        if (stop && stop()) return false;
        clock_.advance(std::chrono::milliseconds(2500));
        return true;
    }

private:
    testing::FakeClock& clock_;
};

// Bases are built in the order listed, so AnalysisService exists before WorkbenchFixture, and
// endpoint() is usable in the constructor below.
struct IphoneArms : ::testing::Test, AnalysisService, testing::WorkbenchFixture<AnalysisGate> {
    // The gate is built on the fake service's endpoint, so every read that needs analysis reaches
    // that service, and service.calls() counts those requests.
    IphoneArms() : WorkbenchFixture(std::make_shared<AnalysisGate>(endpoint())) {}

    testing::TempDir scratch;
    // Declared after scratch so that scratch.path() exists when these paths are built; the same
    // holds for log and runtime.
    FakeToolFolder fakes{scratch.path() / "tools"};
    fs::path log = scratch.path() / "calls.log";
    fs::path runtime = scratch.path() / "runtime";
    // Every entry added so far; answer() rewrites the whole table from it, so entries keep the
    // order in which they were added.
    std::string table_;
    // An iPhone target carries no transport id, and its label is the serial itself.
    const json phone = {{"serial", udid}, {"transport", "iphone"}, {"transport_id", nullptr}, {"label", udid},
                        {"state", "connected"}};

    void SetUp() override {
        // Signs the gate in before each test, because most reads below end in a call to the
        // analysis service.
        gate->sign_in_again("token");
        Settings settings;
        // Tool lookups for the iPhone resolve to the fake folder; the app lister also receives
        // this path as its second argument.
        settings.iphone_dir = fakes.path().string();
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), tech));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
        // Skips real unpacking and hands back an empty runtime folder, so a test can plant its own
        // lister there; the two Built tests restore the real unpack.
        unpack_step = [this](const fs::path&) -> std::expected<fs::path, std::string> { return runtime; };
    }
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }

    void install(std::initializer_list<const char*> tools) {
        for (const char* t : tools) fakes.install(t);
    }
    // Adds an entry to the fake tools' table.
    void answer(const std::string& call, const std::string& fields) {
        // Repeated entries for one call answer its successive runs in turn, the n-th entry for the
        // n-th call; the monitor test relies on this for its three listings.
        table_ += "call: " + call + "\n" + fields + "\n";
        fakes.table(table_);
    }
    void phone_listed() {
        // The phone is listed in normal mode, and irecovery failing means no phone is in Recovery;
        // these are the two calls that every read makes first.
        answer("idevice_id -l", std::string("stdout: ") + udid + "\\n");
        answer("irecovery -q", "exit: 1");
    }
    std::vector<std::string> calls() const { return testing::logged_calls(log); }
    std::vector<testing::SentEvent> events(const std::string& name) const {
        std::vector<testing::SentEvent> out;
        for (auto& e : shell.events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::expected<json, std::string> read(const char* kind) {
        return handle(json{{"operation", "iphone_read"}, {"target", phone}, {"kind", kind}});
    }
};

TEST_F(IphoneArms, DiagnosticsAndCamerasGoToTheService) {
    install({"idevice_id", "irecovery", "idevicediagnostics"});
    phone_listed();
    const std::string diag = std::string("idevicediagnostics -u ") + udid;
    answer(diag + " diagnostics GasGauge", "stdout-file: " + data_dir + "iphone/diagnostics-gasgauge.xml");
    // The tool refuses this type; the read still forwards the failed run, with its code and
    // output, rather than dropping it.
    answer(diag + " diagnostics NAND", "stderr: ERROR: Unknown request NAND\\n\nexit: 255");
    answer(diag + " diagnostics WiFi", "stdout: <plist/>\\n");
    answer(diag + " mobilegestalt front-facing-camera rear-facing-camera",
           "stdout-file: " + data_dir + "iphone/mobilegestalt-cameras.xml");

    // Three diagnostic types are asked for, GasGauge, NAND and WiFi, and each yields one check in
    // that order.
    auto diagnostics = read("diagnostics");
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    EXPECT_EQ((*diagnostics)["title"], "Diagnósticos iPhone");
    ASSERT_EQ((*diagnostics)["checks"].size(), 3u);
    // The service's echo: what it was sent, by type, the refused NAND run included.
    const json& nand = (*diagnostics)["checks"][1];
    EXPECT_EQ(nand["method"], "analyzeIphone");
    EXPECT_EQ(nand["input"], (json{{"operation", "diagnostic"}, {"type", "NAND"},
                                   {"result", {{"code", 255}, {"stderr", "ERROR: Unknown request NAND\n"}, {"stdout", ""}}}}));
    // The tool's output reaches the service unchanged, byte for byte as in the fixture file.
    EXPECT_EQ((*diagnostics)["checks"][0]["input"]["result"]["stdout"],
              testing::read_text(data_dir + "iphone/diagnostics-gasgauge.xml"));

    auto cameras = read("cameras");
    ASSERT_TRUE(cameras) << cameras.error();
    EXPECT_EQ((*cameras)["input"]["operation"], "cameras");   // the service's reply, not wrapped
    // Three diagnostics plus one cameras request; neither read sends a completion event.
    EXPECT_EQ(service.calls().size(), 4u);
    EXPECT_TRUE(events("workspace-complete").empty());

    // A phone in Recovery is refused before any reading tool runs.
    table_.clear();
    // An empty listing and a Recovery answer from irecovery; the log is removed next so that only
    // this read's calls remain.
    answer("idevice_id -l", "stdout: ");
    answer("irecovery -q", "stdout-file: " + data_dir + "devices/irecovery-recovery.txt");
    fs::remove(log);
    json recovery = {{"serial", "001A2B3C4D5E6F70"}, {"transport", "recovery"}, {"transport_id", nullptr},
                     {"label", "iPhone10,6"}, {"state", "recovery"}};
    EXPECT_EQ(handle(json{{"operation", "iphone_read"}, {"target", recovery}, {"kind", "cameras"}}).error(),
              "Esta leitura exige o iPhone desbloqueado em modo normal.");
    // Only the two listings ran, which shows that the mode check happens before any reading tool
    // starts.
    EXPECT_EQ(calls(), (std::vector<std::string>{"idevice_id -l", "irecovery -q"}));
}

TEST_F(IphoneArms, CrashLogsCopiedReadAndRemoved) {
    install({"idevice_id", "irecovery", "idevicecrashreport"});
    phone_listed();
    // What a phone might hand over: a log, a link out of the folder, a name
    // that is not UTF-8, a log in UTF-16.
    const fs::path copied = scratch.path() / "phone-logs";
    // A nested Retired folder, a symlink pointing outside, a name that is not valid UTF-8 and a
    // UTF-16 text cover the ways a copied folder can go wrong.
    testing::write_text(copied / "panic-full-2026-12-13-101010.ips", "{\"bug_type\":\"210\"}\npanic(cpu 0)\n");
    testing::write_text(copied / "Retired" / "JetsamEvent-2026-12-01.ips", "{\"bug_type\":\"298\"}\n");
    testing::write_text(scratch.path() / "secret.log", "outside the folder");
    fs::create_symlink("../../../secret.log", copied / "escape.log");
    testing::write_text(copied / "\xE9t\xE9.log", "latin-1 name");
    testing::write_text(copied / "utf16.txt", std::string("\xFF\xFEo\0i\0", 6));
    answer(std::string("idevicecrashreport -u ") + udid + " -k -e *", "copy-into-last: " + copied.string());

    auto crashes = read("crashes");
    ASSERT_TRUE(crashes) << crashes.error();
    // Results come sorted by name, including the file from the subfolder; the undecodable name
    // comes back empty with its text intact; the link's target and the UTF-16 text never appear.
    // found counts four while only three files are returned, and limited is set.
    EXPECT_EQ(*crashes, json::parse(R"({"files":[
        {"name":"JetsamEvent-2026-12-01.ips","text":"{\"bug_type\":\"298\"}\n"},
        {"name":"panic-full-2026-12-13-101010.ips","text":"{\"bug_type\":\"210\"}\npanic(cpu 0)\n"},
        {"name":"","text":"latin-1 name"}],
        "found":4,"limited":true})"));
    const auto logged = calls();
    // logged[2] is the crash report run, made after the two listing calls; its destination lies
    // under the workspace's iphone-logs folder.
    ASSERT_EQ(logged.size(), 5u);
    const std::string prefix = std::string("idevicecrashreport -u ") + udid + " -k -e " +
                               (workspace_dir(app_data_dir().value(), tech) / "iphone-logs").string() + "/";
    EXPECT_TRUE(logged[2].starts_with(prefix)) << logged[2];
    // After the read, the copied logs are gone from the workspace, leaving the folder empty.
    EXPECT_TRUE(fs::is_empty(workspace_dir(app_data_dir().value(), tech) / "iphone-logs"));

    fs::remove(log);
    ASSERT_TRUE(read("panics"));
    // The panics kind adds a "-f panic" filter before the destination path.
    EXPECT_NE(calls().at(2).find(" -k -e -f panic /"), std::string::npos);
}

TEST_F(IphoneArms, AppListerRunsOnlyTheCheckedBytes) {
    install({"idevice_id", "irecovery", "ideviceinfo"});
    phone_listed();
    // runtime is what the fixture's unpack_step returns, so the read looks for its lister and
    // manifest here.
    const fs::path tools = runtime / "iphone-tools";
    // The script echoes its arguments inside its JSON, so the test can see how it was called; its
    // output begins with three extra bytes that the read must accept.
    const std::string lister = "#!/bin/sh\nprintf '\\357\\273\\277{\"apps\":[],\"limited\":false,\"args\":\"%s\"}' \"$*\"\n";
    testing::write_text(tools / "ZurizIPhoneApps", lister);
    // The manifest's exeSha256 is the digest of these exact script bytes.
    testing::write_text(tools / "manifest.json", "{\"sourceSha256\":\"\",\"exeSha256\":\"" + sha256_hex(lister) + "\"}");

    auto apps = read("apps");
    ASSERT_TRUE(apps) << apps.error();
    // The lister is called with the serial followed by the fake tools folder.
    EXPECT_EQ(*apps, (json{{"apps", json::array()}, {"limited", false},
                           {"args", std::string(udid) + " " + fakes.path().string()}}));

    // One added line changes the digest; if the script ran, it would create the file "ran".
    testing::write_text(tools / "ZurizIPhoneApps", lister + "touch " + (scratch.path() / "ran").string() + "\n");
    EXPECT_EQ(read("apps").error(), "A ferramenta de inventário não passou na conferência de integridade.");
    // The missing file proves the altered bytes were refused before execution, not after.
    EXPECT_FALSE(fs::exists(scratch.path() / "ran"));
}

// The bundle this build packs: its own app lister is found, passes the
// digest check and starts; with no phone it exits with its no-phone code,
// which the read reports as the standard refusal.
TEST_F(IphoneArms, BuiltAppListerRunsFromTheBundle) {
    install({"idevice_id", "irecovery", "ideviceinfo"});
    phone_listed();
    // Points the lister at a socket that does not exist, so it finds no phone.
    testing::ScopedEnv no_usbmuxd("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (scratch.path() / "absent").string());
    // Unpacks the bundle embedded in this build, so the real lister, its manifest and the digest
    // check are all exercised.
    unpack_step = [](const fs::path& data) { return unpack_runtime_bundle(data, embedded_runtime_bundle()); };

    // Exit code 3 is reported as the general refusal, with the code included in the message.
    EXPECT_EQ(read("apps").error(), "A ferramenta recusou a operação (código 3). Confira cabo, confiança e permissões.");
    // The target was checked first; a refused run ends the read before the re-check.
    EXPECT_EQ(calls(), (std::vector<std::string>{"idevice_id -l", "irecovery -q"}));
}

// The bundle's own app lister against a stand-in phone: the read answers the
// phone's apps as the program printed them. The dripping phone runs against
// the program's real deadline, which must answer inside the read's 45 s.
TEST_F(IphoneArms, BuiltAppListerReadsThePhonesApps) {
    using testing::FakeIphone;
    using Peer = FakeIphone::Peer;
    install({"idevice_id", "irecovery", "ideviceinfo"});
    phone_listed();
    unpack_step = [](const fs::path& data) { return unpack_runtime_bundle(data, embedded_runtime_bundle()); };
    // proxy scripts how the fake phone answers, apps is the expected count, and limited is the
    // flag the read must report.
    struct Case {
        const char* name;
        FakeIphone::Proxy proxy;
        std::size_t apps;
        bool limited;
    };
    // A list cut where the program's printed bound falls.
    constexpr std::size_t some_apps = SIZE_MAX;
    const Case cases[] = {
        {"three pages then Complete",
         [](const Peer& p) {
             // The && chain stops at the first failed send; hold then keeps the connection open
             // after the last message.
             p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::page(100, 100, 250)) &&
                 p.send(FakeIphone::page(200, 50, 250)) && p.send(FakeIphone::complete());
             p.hold();
         },
         250, false},
        {"an error after the first page",
         [](const Peer& p) {
             // An error after one page still yields that page's 100 apps, marked as limited.
             p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::error("ApplicationLookupFailed"));
             p.hold();
         },
         100, true},
        {"a second page that drips",
         [](const Peer& p) {
             // The second page arrives too slowly, so the program's own deadline ends the list at
             // the first page's 100.
             p.send(FakeIphone::page(0, 100, 250)) && p.drip(FakeIphone::page(100, 100, 250), std::chrono::seconds(2));
         },
         100, true},
        // Printed whole, these would pass what the read takes from a tool.
        {"4,999 apps with 1,000-byte texts",
         [](const Peer& p) {
             // Pages of 100 with long texts; printed whole, they would exceed what the read
             // accepts from a tool.
             FakeIphone::browse(p, 4999, 100, FakeIphone::Entries::long_texts);
             p.hold();
         },
         some_apps, true},
    };
    for (const auto& c : cases) {
        const fs::path socket = scratch.path() / "usbmuxd";
        // Each case binds a fresh socket at the same path, so any leftover file from the previous
        // case is removed first.
        fs::remove(socket);
        FakeIphone phone(socket, {.proxy = c.proxy});
        // The address is restored when the iteration ends, before the next case's phone starts.
        testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socket.string());
        const auto started = std::chrono::steady_clock::now();
        auto apps = read("apps");
        // Prints each case's time, showing how close the dripping case comes to the read's 45 s.
        std::printf("%-32s %.1f s\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ASSERT_TRUE(apps) << c.name << ": " << apps.error();
        EXPECT_EQ((*apps)["limited"], c.limited) << c.name;
        if (c.apps == some_apps) {
            ASSERT_FALSE((*apps)["apps"].empty()) << c.name;
            EXPECT_EQ((*apps)["apps"][0]["CFBundleIdentifier"], "com.example.app0") << c.name;
            continue;
        }
        EXPECT_EQ((*apps)["apps"].size(), c.apps) << c.name;
        EXPECT_EQ((*apps)["apps"][0], json::parse(R"({"ApplicationType":"System","CFBundleDisplayName":"App 0",
            "CFBundleIdentifier":"com.example.app0","CFBundleShortVersionString":"1.0","StaticDiskUsage":4096})"))
            << c.name;
    }
}

TEST_F(IphoneArms, ModeChangeAsksFirst) {
    install({"idevice_id", "irecovery", "ideviceenterrecovery"});
    phone_listed();
    answer(std::string("ideviceenterrecovery ") + udid, "stdout: Telling device to enter recovery mode.\\n");
    const json request = {{"operation", "iphone_mode"}, {"target", phone}, {"enter", true}};

    // The scripted dialog answers no to the confirmation question.
    shell.scripted_dialogs().push(false);
    EXPECT_EQ(handle(request).error(), "Operação cancelada.");
    // Not even a listing ran, so the question comes before the target is checked.
    EXPECT_TRUE(calls().empty());
    const auto asked = shell.scripted_dialogs().asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Entrar em Recovery");
    EXPECT_EQ(asked[0].text, std::string("Alterar o modo do iPhone ") + udid + "? Encerre as leituras antes de continuar.");

    shell.scripted_dialogs().push(true);
    auto sent = handle(request);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ((*sent)["message"], "Comando enviado. Aguarde e atualize a detecção do iPhone.");
    // With yes, the mode tool runs last, on the listed serial.
    EXPECT_EQ(calls().back(), std::string("ideviceenterrecovery ") + udid);
}

TEST_F(IphoneArms, CheckCompletesAReadingSampleDoesNot) {
    install({"idevice_id", "irecovery", "ideviceinfo", "idevicediagnostics"});
    phone_listed();
    const std::string info = std::string("ideviceinfo -u ") + udid;
    // Four answers, one for each observation the check gathers.
    answer(std::string("idevicediagnostics -u ") + udid + " ioregentry AppleSmartBattery",
           "stdout-file: " + data_dir + "iphone/ioreg.xml");
    answer(info, "stdout-file: " + data_dir + "iphone/ideviceinfo-general.txt");
    answer(info + " -q com.apple.mobile.battery", "stdout-file: " + data_dir + "iphone/battery.txt");
    answer(info + " -q com.apple.disk_usage", "stdout-file: " + data_dir + "iphone/disk.txt");

    auto check = handle(json{{"operation", "iphone_collect"}, {"target", phone}, {"sample", false}});
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["input"]["operation"], "check");
    EXPECT_EQ((*check)["input"]["observations"].size(), 4u);
    // A check, with sample false, sends one completion event.
    EXPECT_EQ(events("workspace-complete").size(), 1u);

    auto sample = handle(json{{"operation", "iphone_collect"}, {"target", phone}, {"sample", true}});
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ((*sample)["input"]["observations"][0]["kind"], "battery");
    // A sample gathers battery alone and sends no completion; the count stays at one.
    EXPECT_EQ(events("workspace-complete").size(), 1u);
}

TEST_F(IphoneArms, MonitorRunsItsRoundsAndSummary) {
    testing::FakeClock clock;
    LeapingSleeper sleeper(clock);
    // The monitor uses the fake clock and the leaping sleeper; both are raw pointers to locals,
    // which is why the test waits until running is false before it returns.
    shell.state().manage(std::make_shared<MonitorSetup>(MonitorSetup{&clock, &sleeper}));
    install({"idevice_id", "irecovery", "ideviceinfo", "idevicediagnostics"});
    answer("irecovery -q", "exit: 1");
    // irecovery and every diagnostics call fail, leaving battery from ideviceinfo as the only
    // source of samples.
    answer("idevicediagnostics *", "exit: 1");
    // Listed for the start, gone for the first round, back for the second.
    answer("idevice_id -l", std::string("stdout: ") + udid + "\\n");
    answer("idevice_id -l", "stdout: \\n");
    answer("idevice_id -l", std::string("stdout: ") + udid + "\\n");
    answer(std::string("ideviceinfo -u ") + udid + " -q com.apple.mobile.battery",
           "stdout-file: " + data_dir + "iphone/battery.txt");

    auto started = handle(json{{"operation", "iphone_monitor_start"}, {"target", phone}, {"minutes", 1}});
    ASSERT_TRUE(started) << started.error();
    // Keys are dumped in sorted order; the new session starts with no events and no latest sample.
    EXPECT_EQ(started->dump().substr(0, 50), R"({"duration_minutes":1,"events":[],"latest":null,"o)");
    EXPECT_EQ((*started)["running"], true);
    const std::string session_id = (*started)["session_id"];

    // The rounds run as fast as the fake tools answer; the session's closing
    // event comes once its state says it ended.
    auto monitor_events = [](const std::vector<testing::SentEvent>& sent) {
        return std::count_if(sent.begin(), sent.end(), [](const auto& e) { return e.name == "workspace-monitor"; });
    };
    // Three monitor events: the start, which says running true, one more, and the last, which says
    // running false.
    ASSERT_TRUE(shell.wait_for_events([&](const auto& sent) { return monitor_events(sent) >= 3; }));
    json state = handle(json{{"operation", "iphone_monitor_state"}}).value();
    ASSERT_EQ(state["running"], false);
    EXPECT_EQ(state["session_id"], session_id);
    // Round one finds the phone missing, and round two finds it again and takes the only sample.
    ASSERT_EQ(state["events"].size(), 2u);
    EXPECT_EQ(state["events"][0]["type"], "disconnected");
    EXPECT_EQ(state["events"][1]["type"], "reconnected");
    ASSERT_EQ(state["samples"].size(), 1u);
    EXPECT_EQ(state["samples"][0]["input"]["operation"], "sample");
    EXPECT_EQ(state["latest"], state["samples"][0]);
    // The summary is the service's answer to the whole session.
    EXPECT_EQ(state["summary"]["input"],
              (json{{"operation", "session"}, {"session", {{"events", state["events"]}, {"samples", state["samples"]}}}}));

    auto sent = events("workspace-monitor");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].payload.starts_with(R"({"owner":"tec-1","session_id":")" + session_id + R"(","running":true)"));
    EXPECT_EQ(json::parse(sent[2].payload)["running"], false);
    // One sample and one session summary reach the service; the monitor sends no completion event.
    EXPECT_EQ(service.calls().size(), 2u);
    EXPECT_TRUE(events("workspace-complete").empty());
}

TEST_F(IphoneArms, BadMonitorRequestEndsNothing) {
    install({"idevice_id", "irecovery"});
    answer("idevice_id -l", std::string("stdout: ") + udid + "\\n");
    answer("irecovery -q", "stdout-file: " + data_dir + "devices/irecovery-recovery.txt");
    // A running session, "old", is placed in the slot to show that a refused start leaves it
    // untouched.
    auto running = std::make_shared<MonitorSession>(tech, "old");
    (void)running->state->with([](MonitorState& s) { s = MonitorState{.owner = tech, .session_id = "old", .serial = udid}; });
    ASSERT_TRUE(state.monitor_slot.replace(running));

    const json recovery = {{"serial", "001A2B3C4D5E6F70"}, {"transport", "recovery"}, {"transport_id", nullptr},
                           {"label", "iPhone10,6"}, {"state", "recovery"}};
    json gone = phone;
    gone["serial"] = "ffffffff";
    struct Case {
        const char* name;
        json target;
        int minutes;
        const char* error;
    };
    const Case cases[] = {
        {"two minutes", phone, 2, "Escolha uma duração de 1, 5, 10, 15, 30 ou 60 minutos."},
        {"no minutes", phone, 0, "Escolha uma duração de 1, 5, 10, 15, 30 ou 60 minutos."},
        {"in Recovery", recovery, 5, "Conecte o iPhone em modo normal para acompanhar a bateria."},
        {"not listed", gone, 5, "O iPhone mudou de modo ou foi desconectado. Atualize a lista."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handle(json{{"operation", "iphone_monitor_start"}, {"target", c.target}, {"minutes", c.minutes}}).error(),
                  c.error)
            << c.name;
        // Each refused start, for a bad duration, Recovery or an unlisted serial, leaves the old
        // session's cancel flag lowered.
        EXPECT_FALSE(running->cancel.raised()) << c.name;
    }
    EXPECT_EQ(handle(json{{"operation", "iphone_monitor_state"}}).value()["session_id"], "old");

    // Stop raises the flag and leaves the monitor readable; cancel empties the slot.
    EXPECT_EQ(handle(json{{"operation", "iphone_monitor_stop"}}).value(), json(nullptr));
    // Stop only raises the flag, so the old session's state can still be read.
    EXPECT_TRUE(running->cancel.raised());
    EXPECT_EQ(handle(json{{"operation", "iphone_monitor_state"}}).value()["session_id"], "old");
    ASSERT_TRUE(handle(json{{"operation", "cancel"}}));
    // Cancel empties the slot, after which the state reads as null.
    EXPECT_EQ(handle(json{{"operation", "iphone_monitor_state"}}).value(), json(nullptr));
}

} // namespace
} // namespace vade
