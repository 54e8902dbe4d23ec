#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "android/guided_test_server.h"
#include "platform/dirs.h"
#include "records/store.h"
#include "support/fake_tools.h"
#include "support/loopback_client.h"
#include "support/workbench_fixture.h"
#include "workspace/settings_store.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::FakeToolFolder;
using testing::http_exchange;

const json phone = {{"serial", "R58M"}, {"transport", "adb"}, {"transport_id", 3}, {"label", "Pixel 7"},
                    {"state", "device"}};

// The guided-test operations through the whole road, the phone answered by
// the fake adb that the technician's settings point at.
struct HardwareArms : ::testing::Test, testing::WorkbenchFixture<> {
    testing::TempDir scratch;
    FakeToolFolder fakes{scratch.path() / "tools"};
    std::filesystem::path log = scratch.path() / "calls.log";

    void SetUp() override {
        fakes.install("adb");
        fakes.install("fastboot");
        Settings settings;
        settings.adb_dir = fakes.path().string();
        auto store = open_workspace_store(workspace_dir(app_data_dir().value(), "tec-1"));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store_settings(*store, settings));
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
        shell.state().manage(std::make_shared<GuidedTestAssets>(GuidedTestAssets{[](std::string_view path) {
            return path == "/device-test.html" ? std::optional<GuidedTestAsset>({"page", "text/html"}) : std::nullopt;
        }}));
        shell.state().manage(std::make_shared<GuidedTestLimits>(GuidedTestLimits{.poll = 5ms}));
        answer_phone("Starting: Intent { act=android.intent.action.VIEW }\\n");
    }
    void TearDown() override {
        (void)state.hardware_slot.take();
        ::unsetenv("FAKE_TOOL_LOG");
    }

    void answer_phone(const std::string& page_output) {
        // One entry per call: the fake takes the n-th matching entry for the n-th call.
        fakes.table("call: adb devices -l\nstdout: List of devices attached\\nR58M device model:Pixel_7 transport_id:3\\n\n\n"
                    "call: fastboot devices\n\n"
                    "call: adb -t 3 shell settings get system screen_off_timeout\nstdout: 30000\\n\n\n"
                    "call: adb -t 3 shell settings get system screen_brightness\nstdout: oops\\n\n\n"
                    "call: adb -t 3 shell settings get system screen_brightness_mode\nstdout: 12345678901\\n\n\n"
                    "call: adb -t 3 shell am start *\nstdout: " + page_output + "\n\n"
                    "call: adb -t 3 reverse *\n\n"
                    "call: adb -t 3 shell input *\n\n"
                    "call: adb -t 3 shell settings put *\n\n");
    }

    std::expected<json, std::string> start(const std::string& test) {
        return handle(json{{"operation", "hardware_start"}, {"target", phone}, {"test", test}});
    }
    std::expected<json, std::string> stop() { return handle(json{{"operation", "hardware_stop"}}); }

    // The phone's calls, without the listings.
    std::vector<std::string> phone_calls() {
        std::vector<std::string> out;
        for (auto& c : testing::logged_calls(log))
            if (c != "adb devices -l" && c != "fastboot devices") out.push_back(c);
        std::filesystem::remove(log);
        return out;
    }
    static std::size_t count_starting(const std::vector<std::string>& calls, std::string_view prefix) {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
    }
    std::string page_url(const std::vector<std::string>& calls) {
        for (const auto& c : calls)
            if (auto at = c.find(" -d "); at != std::string::npos) return c.substr(at + 4);
        return "";
    }
};

TEST_F(HardwareArms, StartedSessionPostsOneResultToThePageAndEnds) {
    auto started = start("compass");
    ASSERT_TRUE(started) << started.error();
    const std::string sid = (*started)["session_id"];
    auto calls = phone_calls();
    const std::string url = page_url(calls);
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    // Only the readable timeout is saved and changed; the others are left alone.
    EXPECT_EQ(count_starting(calls, "adb -t 3 shell settings put"), 1u);
    EXPECT_EQ(count_starting(calls, "adb -t 3 shell settings put system screen_off_timeout 900000"), 1u);

    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    const std::string path = url.substr(url.find("/test/"), 6 + 32 + 1);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(http_exchange(port, "GET " + path + "?test=compass HTTP/1.1\r\nHost: " + host + "\r\n\r\n").ends_with("page"));

    const std::string body = R"({"test":"compass","status":"attention","note":"Norte instável","evidence":{"alpha":"Não disponível"}})";
    auto saved = http_exchange(port, "POST " + path + "result HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(saved.ends_with(R"({"saved":true})")) << saved;

    // The session ended by itself and put the phone back; stop only waits for it.
    EXPECT_EQ(stop(), json(nullptr));
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "workspace-hardware");
    EXPECT_EQ(events[0].payload, R"({"owner":"tec-1","session_id":")" + sid +
                                     R"(","test":"compass","result":{"evidence":{"alpha":"Não disponível"},"note":"Norte instável","status":"attention","test":"compass"}})");
    EXPECT_EQ(phone_calls(), (std::vector<std::string>{"adb -t 3 reverse --remove tcp:" + std::to_string(port),
                                                        "adb -t 3 shell settings put system screen_off_timeout 30000"}));
    EXPECT_EQ(http_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

TEST_F(HardwareArms, SlotRulesBetweenTechniciansAndNames) {
    EXPECT_EQ(stop(), json(nullptr)) << "nothing to stop";
    EXPECT_TRUE(phone_calls().empty());

    auto first = start("touch");
    ASSERT_TRUE(first) << first.error();
    (void)phone_calls();

    // Another technician cannot end it: it stays in its slot, running.
    gate->set(SessionStatus::ready, "tec-2");
    EXPECT_EQ(stop(), std::unexpected(std::string("Teste pertence a outra sessão.")));
    auto held = state.hardware_slot.with([](auto& s) { return s && *s && (*s)->running(); });
    EXPECT_TRUE(held && *held);

    // A refused name still ends whoever's session was there, and sends nothing new.
    EXPECT_EQ(start("Compass"), std::unexpected(std::string("Teste de hardware inválido.")));
    auto calls = phone_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls[0].starts_with("adb -t 3 reverse --remove tcp:")) << calls[0];
    EXPECT_EQ(calls.back(), "adb -t 3 shell settings put system screen_off_timeout 30000");
    auto empty = state.hardware_slot.with([](auto& s) { return !s; });
    EXPECT_TRUE(empty && *empty);
}

TEST_F(HardwareArms, PageThatCannotOpenDropsTheNewSession) {
    answer_phone("Starting: Intent\\n  Error: Activity not started, unable to resolve Intent\\n");
    EXPECT_EQ(start("screen"),
              std::unexpected(std::string("O Android não conseguiu abrir a página de teste. Confira o navegador instalado.")));
    auto calls = phone_calls();
    EXPECT_TRUE(calls.back() == "adb -t 3 shell settings put system screen_off_timeout 30000") << calls.back();
    EXPECT_EQ(count_starting(calls, "adb -t 3 reverse --remove"), 1u);
    auto empty = state.hardware_slot.with([](auto& s) { return !s; });
    EXPECT_TRUE(empty && *empty);
}

// More than a connection holds when its client reads nothing: the largest
// send buffer the kernel gives the server's side, and a margin over the
// client's own receive buffer, which the client keeps small.
constexpr int held_client_buffer = 4096;
std::size_t more_than_a_connection_holds() {
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, usual = 0, most = 0;
    wmem >> least >> usual >> most;
    return std::max<std::size_t>(most, 4 << 20) + (1 << 20);
}

TEST_F(HardwareArms, StopAndWindowCloseDoNotWaitForSlowClients) {
    // Clients slow enough to hold a server that waited for them for longer
    // than the test waits: the first asks for a file and reads nothing of it,
    // ten more queue behind it and send a piece of a request, then nothing.
    auto limits = shell.state().get<GuidedTestLimits>();
    limits->read_timeout = testing::outlives_a_test;
    limits->request_budget = testing::outlives_a_test;
    auto held_file = std::make_shared<const std::string>(more_than_a_connection_holds(), 'x');
    shell.state().get<GuidedTestAssets>()->lookup = [held_file](std::string_view path) {
        return path == "/assets/held.bin" ? std::optional<GuidedTestAsset>({*held_file, "application/octet-stream"})
                                          : std::nullopt;
    };
    for (const bool window_close : {false, true}) {
        auto started = start("screen");
        ASSERT_TRUE(started) << started.error();
        const std::string url = page_url(phone_calls());
        const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
        std::vector<testing::LoopbackClient> slow;
        slow.reserve(11);
        auto& reads_nothing = slow.emplace_back(port, held_client_buffer);
        ASSERT_TRUE(reads_nothing.connected());
        reads_nothing.send("GET /assets/held.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        for (int i = 0; i < 10; ++i) {
            auto& client = slow.emplace_back(port);
            ASSERT_TRUE(client.connected());
            client.send("GET / HT");   // and then nothing
        }
        // The answer has begun: the server holds the first client, writing
        // what it cannot take.
        ASSERT_TRUE(reads_nothing.readable(testing::hang_bound));

        auto stopped = std::async(std::launch::async, [&]() -> bool {
            if (window_close) return stop_all(state, pools.blocking).has_value();
            return stop() == json(nullptr);
        });
        const bool came_back = stopped.wait_for(testing::hang_bound) == std::future_status::ready;
        EXPECT_TRUE(came_back) << (window_close ? "window close" : "hardware_stop") << " waited for the slow clients";
        slow.clear();   // what lets a stop that waited for them come back
        EXPECT_TRUE(stopped.get()) << (window_close ? "window close" : "hardware_stop");
        EXPECT_EQ(count_starting(phone_calls(), "adb -t 3 reverse --remove"), 1u);
    }
}

} // namespace
} // namespace vade
