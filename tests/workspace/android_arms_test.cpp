// The Android collection and security reading through the whole road: the
// fake adb answers from recorded phone output, the fake analysis service
// records what reaches it.
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "android/android_collect.h"
#include "base/sha256.h"
#include "fakes/fake_analysis_service.h"
#include "platform/dirs.h"
#include "records/store.h"
#include "support/analysis_gate.h"
#include "support/fake_tools.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using testing::AnalysisGate;
using testing::AnalysisService;
using testing::FakeAnalysisService;
using testing::FakeToolFolder;

// Folder of recorded phone answers used by the tables below.
const std::filesystem::path android_data = std::filesystem::path(VADE_TEST_DATA_DIR) / "android";

// One adb device with transport id 3 and an empty fastboot list; table entries are "call:" lines
// followed by "stdout:", "exit:" or "delay-ms:" lines, separated by blank lines.
constexpr const char* listed = R"(call: adb devices -l
stdout: List of devices attached\nR58M31ABCDE device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\n

call: fastboot devices
exit: 0

)";
constexpr const char* unplugged = R"(call: adb devices -l
stdout: List of devices attached\n

)";
// Target matching listed; its transport_id 3 gives the "-t 3" found in every adb call below.
const json phone_row = {{"serial", "R58M31ABCDE"}, {"transport", "adb"}, {"transport_id", 3},
                        {"label", "SM G973F"},      {"state", "device"}};

// The recorded answers of a fixture table: call key to stdout and exit code.
std::map<std::string, std::pair<std::string, int>> recorded_answers(const std::filesystem::path& table) {
    std::map<std::string, std::pair<std::string, int>> out;
    std::string key;
    std::istringstream in(testing::read_text(table));
    for (std::string line; std::getline(in, line);) {
        // A call line starts a new entry with empty output and exit 0; a repeated key resets the
        // earlier entry.
        if (line.starts_with("call: ")) key = line.substr(6), out[key] = {"", 0};
        else if (line.starts_with("stdout: ")) {
            std::string text;
            // Unescapes from index 8, just past "stdout: ": a backslash-n becomes a line feed,
            // backslash-t a tab, any other escaped character itself, and a trailing backslash is
            // kept; "a\nb" as written in a table gives a, line feed, b.
            for (std::size_t i = 8; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char c = line[++i];
                    text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                } else {
                    text += line[i];
                }
            }
            // Several stdout lines for one call are joined with no separator between them.
            out[key].first += text;
        } else if (line.starts_with("exit: ")) {
            // stoi throws on a non-numeric exit value, failing the test.
            out[key].second = std::stoi(line.substr(6));
        }
    }
    return out;
}

struct AndroidRoad : ::testing::Test, AnalysisService, testing::WorkbenchFixture<AnalysisGate> {
    AndroidRoad() : WorkbenchFixture(std::make_shared<AnalysisGate>(endpoint())) {}

    testing::TempDir scratch;
    FakeToolFolder fakes{scratch.path() / "tools"};
    std::filesystem::path log = scratch.path() / "calls.log";

    void SetUp() override {
        // Installs fake adb and fastboot and stores their folder as the technician's adb_dir, so
        // collections run the fakes; FAKE_TOOL_LOG makes them log each call.
        for (const char* tool : {"adb", "fastboot"}) fakes.install(tool);
        Settings settings;
        settings.adb_dir = fakes.path().string();
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), "tec-1"));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }

    // The fake's table: inline entries and recorded fixture files, in order.
    void answer(std::initializer_list<std::string> parts) {
        std::string table;
        for (const auto& part : parts)
            table += part.ends_with(".table") ? testing::read_text(android_data / part) + "\n" : part;
        fakes.table(table);
        // Removing the log makes calls() show only the calls of the next run.
        std::filesystem::remove(log);
    }
    std::expected<json, std::string> run(const char* operation) {
        return handle(json{{"operation", operation}, {"target", phone_row}});
    }
    std::vector<std::string> calls() const { return testing::logged_calls(log); }
    std::vector<MessageDialog> asked() { return shell.scripted_dialogs().asked(); }
    std::size_t completions() const {
        std::size_t n = 0;
        // The comparison adds 1 for each workspace-complete event.
        for (const auto& e : shell.events()) n += e.name == "workspace-complete";
        return n;
    }
};

TEST_F(AndroidRoad, FullCollectionReachesTheServiceAsCollected) {
    answer({listed, "capture-plan.table"});
    auto reply = run("android_collect");
    ASSERT_TRUE(reply) << reply.error();

    // What the collection makes of the recorded answers: each plan line's
    // output and a line feed (nothing went to standard error), its status by exit code.
    const auto recorded = recorded_answers(android_data / "capture-plan.table");
    json want = {{"collection", json::object()}, {"mode", "adb"}, {"sections", json::object()},
                 {"serial", "R58M31ABCDE"}};
    const auto plan = *capture_plan();
    for (const auto& [name, line] : plan) {
        // at throws if a plan line has no recorded answer, failing the test.
        const auto& [out, exit] = recorded.at("adb -t 3 shell " + line);
        want["sections"][name] = out + "\n";
        // Exit 0 maps to available and any other code to failed.
        want["collection"][name] = {{"status", exit == 0 ? "available" : "failed"}};
    }
    ASSERT_EQ(service.calls().size(), 1u);
    const json posted = json::parse(service.calls()[0].body);
    EXPECT_EQ(service.calls()[0].path, "/v1/diagnostics/analyzeAndroid");
    EXPECT_EQ(*reply, (json{{"method", "analyzeAndroid"}, {"input", posted}}));
    EXPECT_EQ(posted["serial"], "R58M31ABCDE");
    EXPECT_EQ(posted["mode"], "adb");
    EXPECT_EQ(posted, want);
    // The capture plan has 36 sections.
    ASSERT_EQ(posted["collection"].size(), 36u);
    // Greps without a match: failed, with their text.
    EXPECT_EQ(posted["collection"]["root"]["status"], "failed");
    EXPECT_EQ(posted["sections"]["root"], "\n");
    EXPECT_EQ(posted["sections"]["efsstate"], "EFS_MOUNTED=yes\nEFS_DIR=present\n\n");
    EXPECT_EQ(completions(), 1u);

    auto logged = calls();
    // Two device-listing calls come first and two more come last, so logged[2] is the first plan
    // call and logged[37] the last of the 36.
    ASSERT_EQ(logged.size(), 2u + 36 + 2);
    EXPECT_EQ(logged[2], "adb -t 3 shell dumpsys account");
    EXPECT_EQ(logged[37], "adb -t 3 shell cmd wifi status");
}

TEST_F(AndroidRoad, SecurityReadingWithTheAgentsInventory) {
    // The analysis names two apps; the phone's helper gives one of them a name.
    testing::write_text(app_data_dir().value() / "native-tools" / "digest" / "android-helper" / "app-visuals-r12.dex",
                        "dex\n035");
    // Inline entries answer the usage-stats read, the push, chmod, the helper run and the cleanup
    // that follow the recorded probes and agent inventory.
    answer({listed, "security-probes.table", "agent-120-apps.table",
            "call: adb -t 3 shell dumpsys usagestats\n"
            "stdout: user=0\\n  package=com.whatsapp lastTimeUsed=\"2024-12-12 18:30:00\"\\n\n\n"
            "call: adb -t 3 push *\n\n"
            "call: adb -t 3 shell chmod 444 /data/local/tmp/ruzozivev-icons-*\n\n"
            "call: adb -t 3 shell CLASSPATH=/data/local/tmp/ruzozivev-icons-*\n"
            "stdout: ZURIZ_APP 0 com.whatsapp V2hhdHNBcHA= -\\nZURIZ_APP 0 com.nu.production - -\\nZURIZ_DONE 0 2\\n\n\n"
            "call: adb -t 3 shell rm -f /data/local/tmp/ruzozivev-icons-*\n\n"});
    service.push("analyzeSecurity",
                 testing::FakeReply::json(200, R"({"analysis":{"userId":0,"risk":"baixo","apps":[)"
                                               R"({"packageName":"com.whatsapp","protectedReason":null},)"
                                               R"({"packageName":"com.nu.production","label":"Nu","protectedReason":null}]}})"));
    auto reply = run("android_security");
    ASSERT_TRUE(reply) << reply.error();
    // The first app gains a label from the helper and a lastUsed from usage stats; the second
    // keeps the analysis label and gets null, as usage stats do not name it.
    EXPECT_EQ(*reply, json::parse(R"({"userId":0,"risk":"baixo","apps":[
        {"packageName":"com.whatsapp","protectedReason":null,"label":"WhatsApp",
         "lastUsed":{"at":"2024-12-12 18:30:00","source":"usage-stats"}},
        {"packageName":"com.nu.production","label":"Nu","protectedReason":null,"lastUsed":null}]})"));
    const auto logged_calls = calls();
    auto helper = std::ranges::find_if(logged_calls, [](const std::string& c) { return c.find("CLASSPATH=") != std::string::npos; });
    ASSERT_NE(helper, logged_calls.end());
    // The helper is run for user 0 with the two package names in the analysis order.
    EXPECT_TRUE(helper->ends_with(".dex app_process / com.ruzozivev.helper.AppVisuals 0 com.whatsapp com.nu.production"));
    // The pushed helper file is removed exactly once.
    EXPECT_EQ(std::ranges::count_if(logged_calls, [](const std::string& c) { return c.starts_with("adb -t 3 shell rm -f "); }), 1);
    ASSERT_EQ(service.calls().size(), 1u);
    EXPECT_EQ(service.calls()[0].path, "/v1/diagnostics/analyzeSecurity");
    const json posted = json::parse(service.calls()[0].body);
    EXPECT_EQ(posted["serial"], "R58M31ABCDE");
    ASSERT_EQ(posted["observations"].size(), 14u);
    EXPECT_EQ(posted["observations"][4],
              (json{{"command", "settings --user 0 get secure enabled_accessibility_services"},
                    {"result", {{"code", 0}, {"stderr", ""}, {"stdout", "com.example.sideload/.Watcher\n"}}}}));
    const json& apps = posted["metadata"];
    // 120 inventory entries, read in pages of 50.
    ASSERT_EQ(apps.size(), 120u);
    EXPECT_EQ(apps[0], (json{{"agentBootStart", false}, {"agentLauncher", true}, {"label", "App 0"},
                             {"packageName", "com.whatsapp"}}));
    // Two characters of the agent's label are dropped, leaving only the visible text.
    EXPECT_EQ(apps[2]["label"], "NuknaBfalso");   // U+202E and the line feed dropped
    EXPECT_EQ(apps[3], (json{{"agentBootStart", false}, {"packageName", "br.com.bb.android"}}));
    EXPECT_EQ(apps[4], (json{{"agentLauncher", false}, {"label", "App 4"}, {"packageName", "com.google.android.youtube"}}));
    EXPECT_EQ(apps[119]["packageName"], "com.example.app119");
    EXPECT_EQ(completions(), 1u);

    std::vector<std::string> pages;
    for (const auto& c : calls())
        if (c.find("/apps?") != std::string::npos) pages.push_back(c);
    // Later pages carry the snapshot id from the first page, which has none; the trailing quote
    // closes the quoted URI on the command line.
    const std::string snap = "&snapshot=3f9a0c1be2d47788a1c0ffee0123456789abcdef0123456789abcdef01234567'";
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].ends_with("/apps?offset=0&limit=50'"));
    EXPECT_TRUE(pages[1].ends_with("/apps?offset=50&limit=50" + snap));
    EXPECT_TRUE(pages[2].ends_with("/apps?offset=100&limit=50" + snap));
}

// A phone without an agent, and one whose agent changes its inventory
// part-way: a refusal reaches neither the service nor the page's completion.
// (Every recorded agent is also read in-process, in the Android suite.)
TEST_F(AndroidRoad, AgentAnswersAndTheirSentences) {
    struct Case {
        const char* fixture;
        // Either the expected number of inventory entries or the refusal sentence.
        std::expected<std::size_t, std::string> apps;
    };
    const Case cases[] = {
        {"agent-none.table", 0u},
        {"agent-snapshot-changes.table",
         std::unexpected("O inventário do agente mudou ou está incompleto. Analise novamente.")},
    };
    for (const auto& c : cases) {
        const std::size_t before = service.calls().size();
        answer({listed, "security-probes.table", c.fixture});
        // The analysis reply is queued only for the case expected to reach the service.
        if (c.apps) service.push("analyzeSecurity", testing::FakeReply::json(200, R"({"analysis":{"userId":0,"apps":[]}})"));
        auto reply = run("android_security");
        if (c.apps) {
            ASSERT_TRUE(reply) << c.fixture << ": " << reply.error();
            EXPECT_EQ(*reply, (json{{"userId", 0}, {"apps", json::array()}})) << c.fixture;
            ASSERT_EQ(service.calls().size(), before + 1) << c.fixture;
            const json posted = json::parse(service.calls().back().body);
            EXPECT_EQ(posted["metadata"].size(), *c.apps) << c.fixture;
            EXPECT_EQ(posted["observations"].size(), 14u) << c.fixture;
        } else {
            EXPECT_EQ(reply, std::unexpected(c.apps.error())) << c.fixture;
            EXPECT_EQ(service.calls().size(), before) << c.fixture;
        }
    }
    // Only the agent-none case completes, so both runs together send a single event.
    EXPECT_EQ(completions(), 1u);
}

// Values from the phone that a shell would read as commands never reach
// an adb command line: an inventory id and a package name from the agent,
// and a user id from "am get-current-user".
TEST_F(AndroidRoad, HostileValuesFromThePhoneStayOffTheCommandLine) {
    struct Case {
        std::vector<std::string> parts;
        const char* error;
        const char* hostile;
    };
    const Case cases[] = {
        {{listed, "security-probes.table", "agent-hostile-snapshot.table"},
         "O inventário do agente mudou ou está incompleto. Analise novamente.", "$(reboot)"},
        {{listed, "security-probes.table", "agent-hostile-package.table"},
         "Lista de aplicativos inválida ou duplicada.", "reboot"},
        {{listed, "call: adb -t 3 shell am get-current-user\nstdout: 0;reboot\\n\n\n", "security-probes.table"},
         "Perfil Android indisponível.", "reboot"},
    };
    for (const auto& c : cases) {
        std::string table;
        // Builds the table the same way as answer().
        for (const auto& p : c.parts) table += p.ends_with(".table") ? testing::read_text(android_data / p) + "\n" : p;
        fakes.table(table);
        std::filesystem::remove(log);
        EXPECT_EQ(run("android_security"), std::unexpected(std::string(c.error))) << c.hostile;
        auto logged = calls();
        ASSERT_FALSE(logged.empty());
        // No logged call may contain the case's forbidden text.
        for (const auto& call : logged) EXPECT_EQ(call.find(c.hostile), std::string::npos) << call;
    }
    // No case reached the service.
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(AndroidRoad, PhoneUnpluggedBeforeTheLastCheck) {
    // listed and unplugged both answer the device listing; the run is refused at the last check,
    // so nothing is sent.
    answer({listed, unplugged, "security-probes.table", "agent-none.table"});
    EXPECT_EQ(run("android_security"),
              std::unexpected(std::string("O aparelho mudou ou foi desconectado. Atualize a lista.")));
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(completions(), 0u);
}

TEST_F(AndroidRoad, CancelDuringTheCollectionSendsNothing) {
    // The fifth section (bluetooth) hangs until the cancel kills it.
    answer({listed, "call: adb -t 3 shell dumpsys bluetooth_manager\ndelay-ms: " + testing::outliving_ms() + "\n\n",
            "capture-plan.table"});
    // Runs on another thread so the test can cancel while the bluetooth call hangs.
    auto pending = std::async(std::launch::async, [this] { return run("android_collect"); });
    const auto give_up = std::chrono::steady_clock::now() + testing::hang_bound;
    // Waits for 7 logged calls, 2 device listings and 5 sections, giving up after hang_bound.
    while (calls().size() < 2 + 5 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(calls().size(), 2u + 5);
    ASSERT_TRUE(handle(json{{"operation", "cancel"}}));
    EXPECT_EQ(pending.get(), std::unexpected(std::string("Operação cancelada.")));
    // No call was logged after the cancel.
    EXPECT_EQ(calls().size(), 2u + 5);
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(completions(), 0u);
}

// ---- changes to the phone: each asks first, and sends nothing when refused

constexpr const char* fastboot_listed = R"(call: adb devices -l
stdout: List of devices attached\n

call: fastboot devices
stdout: R58M31ABCDE\tfastboot\n

)";
// The fastboot row has no transport id and uses the serial as label; its commands address the
// phone with -s and the serial.
const json fastboot_row = {{"serial", "R58M31ABCDE"}, {"transport", "fastboot"}, {"transport_id", nullptr},
                           {"label", "R58M31ABCDE"},  {"state", "bootloader"}};

struct PhoneChanges : AndroidRoad {
    std::filesystem::path runtime() { return app_data_dir().value() / "native-tools" / "digest"; }
};

// Each change, confirmed: the question asked, then exactly the phone's
// command in the fake's log; refused: the same question and no call at all.
TEST_F(PhoneChanges, EachChangeAsksFirstAndRunsItsCommand) {
    const std::string apk = "PK agent";
    // Writes the agent package and a manifest naming its SHA-256, which the install step checks
    // against the file.
    testing::write_text(runtime() / "android-agent" / "RuzozIvevAgent.apk", apk);
    testing::write_text(runtime() / "android-agent" / "manifest.json", R"({"sha256":")" + sha256_hex(apk) + R"("})");
    const std::string install = "adb -t 3 install --user 0 -r " + (runtime() / "android-agent" / "RuzozIvevAgent.apk").string();
    struct Case {
        json request;
        std::string table;
        const char* title;
        std::string command;   // the call that changes the phone
        const char* message;
    };
    const std::string user = "call: adb -t 3 shell am get-current-user\nstdout: 0\\n\n\n";
    // In the torch case the flashlight command answers "Unknown command", so the control falls
    // back to cmd torch on, the call counted below.
    const Case cases[] = {
        {{{"operation", "android_control"}, {"target", phone_row}, {"action", "torch_on"}},
         std::string(listed) + "call: adb -t 3 shell cmd flashlight set true\nstdout: Unknown command: flashlight\\n\n\n"
                               "call: adb -t 3 shell cmd torch on\n\n",
         "Teste de hardware", "adb -t 3 shell cmd torch on",
         "Comando aceito pelo Android. Confira o resultado no aparelho e registre a observação."},
        {{{"operation", "android_reboot"}, {"target", phone_row}, {"mode", "recovery"}},
         std::string(listed) + "call: adb -t 3 reboot recovery\n\n", "Alterar modo do aparelho",
         "adb -t 3 reboot recovery", "Comando enviado. Aguarde a reconexão do aparelho."},
        {{{"operation", "android_reboot"}, {"target", fastboot_row}, {"mode", "edl"}},
         std::string(fastboot_listed) + "call: fastboot -s R58M31ABCDE oem edl\n\n", "Alterar modo do aparelho",
         "fastboot -s R58M31ABCDE oem edl", "Comando enviado. Aguarde a reconexão do aparelho."},
        {{{"operation", "android_agent"}, {"target", phone_row}, {"install", true}},
         std::string(listed) + user + "call: " + install + "\nstdout: Performing Streamed Install\\nSuccess\\n\n\n",
         "Instalar agente Android", install, "Agente instalado."},
        {{{"operation", "android_agent"}, {"target", phone_row}, {"install", false}},
         std::string(listed) + user +
             "call: adb -t 3 shell pm uninstall --user 0 com.korvanthel.ruzozivev.agent\nstdout: Success\\n\n\n",
         "Remover agente Android", "adb -t 3 shell pm uninstall --user 0 com.korvanthel.ruzozivev.agent",
         "Agente removido deste perfil."},
    };
    for (const auto& c : cases) {
        answer({c.table});
        // The next dialog confirms.
        shell.scripted_dialogs().push(true);
        auto reply = handle(c.request);
        ASSERT_TRUE(reply) << c.command << ": " << reply.error();
        EXPECT_EQ(*reply, (json{{"message", c.message}}));
        EXPECT_EQ(asked().back().title, c.title);
        EXPECT_EQ(std::ranges::count(calls(), c.command), 1) << c.command;

        // Reloading the same table also clears the log, so the refused run's calls are checked
        // from empty.
        answer({c.table});
        shell.scripted_dialogs().push(false);
        EXPECT_EQ(handle(c.request), std::unexpected(std::string("Operação cancelada."))) << c.command;
        // A refusal stops before any call, the device listing included.
        EXPECT_TRUE(calls().empty()) << c.command;
    }
}

json app_action_request(const char* action, const char* package = "com.example.sideload") {
    return {{"operation", "android_app_action"}, {"target", phone_row}, {"action", action},
            {"package", package},                {"user", 0},          {"permission", nullptr}};
}

struct AppActionRoad : AndroidRoad {
    // The phone in user 0, its probes, and the package's removal accepted.
    void phone_with(const std::string& extra = "") {
        // The phone's answers for user 0, the probes, and the outcomes of uninstall, package
        // listing and the details intent.
        answer({listed, extra, "security-probes.table",
                "call: adb -t 3 shell pm uninstall --user 0 com.example.sideload\nstdout: Success\\n\n\n"
                "call: adb -t 3 shell pm list packages --user 0\nstdout: package:com.whatsapp\\n\n\n"
                "call: adb -t 3 shell am start --user 0 -a android.settings.APPLICATION_DETAILS_SETTINGS -d "
                "package:com.example.sideload\nstdout: Starting: Intent\\n\n\n"});
    }
    void analysis_lists(const char* apps) {
        service.push("analyzeSecurity",
                     testing::FakeReply::json(200, std::string(R"({"analysis":{"userId":0,"apps":)") + apps + "}}"));
    }
    json request(const char* action) const { return app_action_request(action); }
};

TEST_F(AppActionRoad, UninstallAfterTheFreshAnalysisStillListsTheApp) {
    phone_with();
    // The fresh analysis still lists the package, so the uninstall goes ahead after the question.
    analysis_lists(R"([{"packageName":"com.example.sideload","protectedReason":null}])");
    shell.scripted_dialogs().push(true);
    auto reply = handle(request("uninstall"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (json{{"message", "Ação confirmada pelo Android."},
                            {"output", {{"code", 0}, {"stderr", ""}, {"stdout", "Success\n"}}}}));
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].title, "Desinstalar deste perfil");
    EXPECT_EQ(asked()[0].text, "Desinstalar deste perfil no aplicativo com.example.sideload, perfil 0, aparelho R58M31ABCDE?");
    // The reading behind the check carries no inventory: no content query ran.
    ASSERT_EQ(service.calls().size(), 1u);
    // The security reading behind the check sends an empty metadata list.
    EXPECT_EQ(json::parse(service.calls()[0].body)["metadata"], json::array());
    auto log = calls();
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& c) { return c.find("content query") != std::string::npos; }), 0);
    EXPECT_EQ(std::ranges::count(log, "adb -t 3 shell pm uninstall --user 0 com.example.sideload"), 1);
    EXPECT_EQ(completions(), 1u);
}

TEST_F(AppActionRoad, RefusedBeforeThePhoneChanges) {
    struct Case {
        const char* name;
        json request;
        std::optional<bool> dialog;       // the answer, when a question is asked
        const char* apps;                 // what the fresh analysis lists, when it runs
        std::string error;
        bool phone_calls;                 // whether any adb call may run
    };
    // The unsafe package is refused before any question or call; "declined" asks, lists the phone
    // and changes nothing; "no longer listed" is confirmed, then refused because the analysis
    // returns an empty list.
    const Case cases[] = {
        {"hostile package", app_action_request("uninstall", "com.x;reboot"), std::nullopt, nullptr,
         "Aplicativo ou perfil inválido.", false},
        {"declined", app_action_request("uninstall"), false, nullptr, "Operação cancelada.", true},
        {"no longer listed", app_action_request("force_stop"), true, R"([])",
         "O aplicativo não foi encontrado no perfil atual.", true},
    };
    for (const auto& c : cases) {
        phone_with();
        if (c.dialog) shell.scripted_dialogs().push(*c.dialog);
        if (c.apps) analysis_lists(c.apps);
        const std::size_t questions = asked().size();
        EXPECT_EQ(handle(c.request), std::unexpected(c.error)) << c.name;
        // A question is asked exactly when the case scripts an answer.
        EXPECT_EQ(asked().size(), questions + (c.dialog ? 1 : 0)) << c.name;
        auto log = calls();
        // The log is empty exactly when the case allows no adb call.
        EXPECT_EQ(log.empty(), !c.phone_calls) << c.name;
        for (const auto& call : log) {
            // No logged call contains reboot or one of the commands that change an app.
            EXPECT_EQ(call.find("reboot"), std::string::npos) << c.name;
            EXPECT_FALSE(call.find(" pm uninstall") != std::string::npos || call.find("force-stop") != std::string::npos ||
                         call.find("disable-user") != std::string::npos)
                << c.name << ": " << call;
        }
    }
}

TEST_F(AppActionRoad, DetailsAsksNothingAndAnalysesNothing) {
    phone_with();
    auto reply = handle(request("details"));
    ASSERT_TRUE(reply) << reply.error();
    // details only opens the settings page and returns the intent's output.
    EXPECT_EQ((*reply)["output"]["stdout"], "Starting: Intent\n");
    EXPECT_TRUE(asked().empty());
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(completions(), 0u);
}

// ---- hardware tests: a catalogue test and a refused name through the road

TEST_F(AndroidRoad, HardwareTestsReplyTheirResult) {
    answer({listed, "call: adb -t 3 shell dumpsys battery\nstdout: Current Battery Service state:\\n  health: 2\\n  temperature: 305\\n\n\n"});
    auto battery = handle(json{{"operation", "hardware_auto"}, {"target", phone_row}, {"test", "battery"}});
    ASSERT_TRUE(battery) << battery.error();
    // A temperature of 305 in tenths of a degree is reported as 30.5 °C.
    EXPECT_EQ(*battery, (json{{"status", "ok"},
                              {"note", "Saúde informada pelo Android; não mede a capacidade real da bateria."},
                              {"evidence", {{"health", 2}, {"temperatureC", 30.5}}}}));
    // The device listing runs before and after the battery read.
    EXPECT_EQ(calls(), (std::vector<std::string>{"adb devices -l", "fastboot devices", "adb -t 3 shell dumpsys battery",
                                                 "adb devices -l", "fastboot devices"}));

    answer({listed, "call: adb -t 3 shell am get-current-user\nstdout: 0\\n\n\n"});
    auto torch = handle(json{{"operation", "hardware_auto"}, {"target", phone_row}, {"test", "torch"}});
    // torch is not a known automatic test.
    EXPECT_EQ(torch, std::unexpected(std::string("Autoteste desconhecido.")));
    auto bench = handle(json{{"operation", "hardware_auto"}, {"target", phone_row}, {"test", "gyro"}});
    ASSERT_FALSE(bench);
    // gyro is known but needs the USB test component, which this installation lacks.
    EXPECT_EQ(bench.error(), "O componente de testes USB não está disponível nesta instalação.");
}

} // namespace
} // namespace vade
