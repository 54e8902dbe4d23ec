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
using testing::FakeAnalysisService;
using testing::FakeToolFolder;

const std::filesystem::path android_data = std::filesystem::path(VADE_TEST_DATA_DIR) / "android";

constexpr const char* listed = R"(call: adb devices -l
stdout: List of devices attached\nR58M31ABCDE device usb:1-1 product:beyond1lte model:SM_G973F device:beyond1 transport_id:3\n

call: fastboot devices
exit: 0

)";
constexpr const char* unplugged = R"(call: adb devices -l
stdout: List of devices attached\n

)";
const json phone_row = {{"serial", "R58M31ABCDE"}, {"transport", "adb"}, {"transport_id", 3},
                        {"label", "SM G973F"},      {"state", "device"}};

// Started before the workbench, whose gate needs the service's address.
struct AnalysisService {
    FakeAnalysisService service;
    AnalysisEndpoint endpoint() {
        AnalysisEndpoint e;
        e.origin = service.origin();
        e.http.ca_file = service.ca_file();
        return e;
    }
};

// The recorded answers of a fixture table: call key to stdout and exit code.
std::map<std::string, std::pair<std::string, int>> recorded_answers(const std::filesystem::path& table) {
    std::map<std::string, std::pair<std::string, int>> out;
    std::string key;
    std::istringstream in(testing::read_text(table));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("call: ")) key = line.substr(6), out[key] = {"", 0};
        else if (line.starts_with("stdout: ")) {
            std::string text;
            for (std::size_t i = 8; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char c = line[++i];
                    text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                } else {
                    text += line[i];
                }
            }
            out[key].first += text;
        } else if (line.starts_with("exit: ")) {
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
        std::filesystem::remove(log);
    }
    std::expected<json, std::string> run(const char* operation) {
        return handle(json{{"operation", operation}, {"target", phone_row}});
    }
    std::vector<std::string> calls() const { return testing::logged_calls(log); }
    std::size_t completions() const {
        std::size_t n = 0;
        for (const auto& e : shell.events()) n += e.name == "workspace-complete";
        return n;
    }
};

TEST_F(AndroidRoad, FullCollectionReachesTheServiceAsCollected) {
    answer({listed, "capture-plan.table"});
    auto reply = run("android_collect");
    ASSERT_TRUE(reply) << reply.error();

    // What the Part's rules make of the recorded answers: each plan line's
    // output and a line feed (nothing went to standard error), its status by exit code.
    const auto recorded = recorded_answers(android_data / "capture-plan.table");
    json want = {{"collection", json::object()}, {"mode", "adb"}, {"sections", json::object()},
                 {"serial", "R58M31ABCDE"}};
    const auto plan = *capture_plan();
    for (const auto& [name, line] : plan) {
        const auto& [out, exit] = recorded.at("adb -t 3 shell " + line);
        want["sections"][name] = out + "\n";
        want["collection"][name] = {{"status", exit == 0 ? "available" : "failed"}};
    }
    ASSERT_EQ(service.calls().size(), 1u);
    const json posted = json::parse(service.calls()[0].body);
    EXPECT_EQ(service.calls()[0].path, "/v1/diagnostics/analyzeAndroid");
    EXPECT_EQ(*reply, (json{{"method", "analyzeAndroid"}, {"input", posted}}));
    EXPECT_EQ(posted["serial"], "R58M31ABCDE");
    EXPECT_EQ(posted["mode"], "adb");
    EXPECT_EQ(posted, want);
    ASSERT_EQ(posted["collection"].size(), 36u);
    // Greps without a match: failed, with their text.
    EXPECT_EQ(posted["collection"]["root"]["status"], "failed");
    EXPECT_EQ(posted["sections"]["root"], "\n");
    EXPECT_EQ(posted["sections"]["efsstate"], "EFS_MOUNTED=yes\nEFS_DIR=present\n\n");
    EXPECT_EQ(completions(), 1u);

    auto logged = calls();
    ASSERT_EQ(logged.size(), 2u + 36 + 2);
    EXPECT_EQ(logged[2], "adb -t 3 shell dumpsys account");
    EXPECT_EQ(logged[37], "adb -t 3 shell cmd wifi status");
}

TEST_F(AndroidRoad, SecurityReadingWithTheAgentsInventory) {
    answer({listed, "security-probes.table", "agent-120-apps.table"});
    auto reply = run("android_security");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(service.calls().size(), 1u);
    EXPECT_EQ(service.calls()[0].path, "/v1/diagnostics/analyzeSecurity");
    const json posted = json::parse(service.calls()[0].body);
    EXPECT_EQ(posted["serial"], "R58M31ABCDE");
    ASSERT_EQ(posted["observations"].size(), 14u);
    EXPECT_EQ(posted["observations"][4],
              (json{{"command", "settings --user 0 get secure enabled_accessibility_services"},
                    {"result", {{"code", 0}, {"stderr", ""}, {"stdout", "com.example.sideload/.Watcher\n"}}}}));
    const json& apps = posted["metadata"];
    ASSERT_EQ(apps.size(), 120u);
    EXPECT_EQ(apps[0], (json{{"agentBootStart", false}, {"agentLauncher", true}, {"label", "App 0"},
                             {"packageName", "com.whatsapp"}}));
    EXPECT_EQ(apps[2]["label"], "NuknaBfalso");   // U+202E and the line feed dropped
    EXPECT_EQ(apps[3], (json{{"agentBootStart", false}, {"packageName", "br.com.bb.android"}}));
    EXPECT_EQ(apps[4], (json{{"agentLauncher", false}, {"label", "App 4"}, {"packageName", "com.google.android.youtube"}}));
    EXPECT_EQ(apps[119]["packageName"], "com.example.app119");
    EXPECT_EQ(completions(), 1u);

    std::vector<std::string> pages;
    for (const auto& c : calls())
        if (c.find("/apps?") != std::string::npos) pages.push_back(c);
    const std::string snap = "&snapshot=3f9a0c1be2d47788a1c0ffee0123456789abcdef0123456789abcdef01234567'";
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].ends_with("/apps?offset=0&limit=50'"));
    EXPECT_TRUE(pages[1].ends_with("/apps?offset=50&limit=50" + snap));
    EXPECT_TRUE(pages[2].ends_with("/apps?offset=100&limit=50" + snap));
}

// What the reading answers for each agent the phone may carry; a refusal
// reaches neither the service nor the page's completion.
TEST_F(AndroidRoad, AgentAnswersAndTheirSentences) {
    struct Case {
        const char* fixture;
        std::expected<std::size_t, std::string> apps;
    };
    const Case cases[] = {
        {"agent-none.table", 0u},
        {"agent-snapshot-changes.table",
         std::unexpected("O inventário do agente mudou ou está incompleto. Analise novamente.")},
        {"agent-not-base64.table", std::unexpected("Resposta do agente inválida.")},
        {"agent-2mib-plus-one.table", std::unexpected("Resposta do agente excede o limite.")},
    };
    for (const auto& c : cases) {
        const std::size_t before = service.calls().size();
        answer({listed, "security-probes.table", c.fixture});
        auto reply = run("android_security");
        if (c.apps) {
            ASSERT_TRUE(reply) << c.fixture << ": " << reply.error();
            EXPECT_EQ((*reply)["input"]["metadata"].size(), *c.apps) << c.fixture;
            EXPECT_EQ((*reply)["input"]["observations"].size(), 14u) << c.fixture;
            EXPECT_EQ(service.calls().size(), before + 1) << c.fixture;
        } else {
            EXPECT_EQ(reply, std::unexpected(c.apps.error())) << c.fixture;
            EXPECT_EQ(service.calls().size(), before) << c.fixture;
        }
    }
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
        for (const auto& p : c.parts) table += p.ends_with(".table") ? testing::read_text(android_data / p) + "\n" : p;
        fakes.table(table);
        std::filesystem::remove(log);
        EXPECT_EQ(run("android_security"), std::unexpected(std::string(c.error))) << c.hostile;
        auto logged = calls();
        ASSERT_FALSE(logged.empty());
        for (const auto& call : logged) EXPECT_EQ(call.find(c.hostile), std::string::npos) << call;
    }
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(AndroidRoad, PhoneUnpluggedBeforeTheLastCheck) {
    answer({listed, unplugged, "security-probes.table", "agent-none.table"});
    EXPECT_EQ(run("android_security"),
              std::unexpected(std::string("O aparelho mudou ou foi desconectado. Atualize a lista.")));
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(completions(), 0u);
}

TEST_F(AndroidRoad, CancelDuringTheCollectionSendsNothing) {
    // The fifth section (bluetooth) hangs until the cancel kills it.
    answer({listed, "call: adb -t 3 shell dumpsys bluetooth_manager\ndelay-ms: 20000\n\n",
            "capture-plan.table"});
    auto pending = std::async(std::launch::async, [this] { return run("android_collect"); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls().size() < 2 + 5 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(calls().size(), 2u + 5);
    ASSERT_TRUE(handle(json{{"operation", "cancel"}}));
    EXPECT_EQ(pending.get(), std::unexpected(std::string("Operação cancelada.")));
    EXPECT_EQ(calls().size(), 2u + 5);
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(completions(), 0u);
}

} // namespace
} // namespace vade
