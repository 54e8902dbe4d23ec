/*
 * Exercises run_analysis through the workbench's request handler against a fake analysis service
 * and a test auth gate. analyze wraps a method and input into an analyze request, and completions
 * keeps only the shell's workspace-complete events. The cases check which methods and inputs
 * finish a reading and send that event, and that it goes out before the gate's last road check.
 * Service refusals and unknown methods map to fixed sentences and send nothing. A sign-out or
 * cancel before or during the call turns any reply into session_ended.
 */
#include "workspace/analysis_run.h"

#include <gtest/gtest.h>

#include "fakes/fake_analysis_service.h"
#include "platform/dirs.h"
#include "support/analysis_gate.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

using testing::FakeAnalysisService;
using testing::FakeReply;

constexpr const char* tech = "tec-1";
constexpr const char* complete_payload =
    R"({"message":"Leitura concluída. Confira as evidências na bancada.","owner":"tec-1"})";

using testing::AnalysisGate;
using testing::AnalysisService;

// The gate is built on this service's endpoint; gate, shell, bench and state come from the base
// fixtures.
struct AnalysisRun : ::testing::Test, AnalysisService, testing::WorkbenchFixture<AnalysisGate> {
    AnalysisRun() : WorkbenchFixture(std::make_shared<AnalysisGate>(endpoint())) {}

    std::expected<json, std::string> analyze(std::string_view method, const json& input) {
        json request = {{"operation", "analyze"}, {"method", method}, {"input", input}};
        return handle(request);
    }
    std::vector<testing::SentEvent> completions() const {
        std::vector<testing::SentEvent> out;
        for (auto& e : shell.events())
            if (e.name == "workspace-complete") out.push_back(e);
        return out;
    }
};

TEST_F(AnalysisRun, CompletionEventForTheMethodsThatFinishAReading) {
    struct Case {
        const char* method;
        json input;
        bool event;
    };
    // Only analyzeIphone whose operation is exactly the lowercase string "check" sends an event;
    // other operations, a case change, a number, an array or an empty object do not, nor do
    // renderReport, repairPlan or folders.
    const Case cases[] = {
        {"analyzeUart", {{"log", "x"}}, true},
        {"analyzePanic", {{"text", "panic"}, {"product", "iPhone12,1"}}, true},
        {"analyzeAndroid", {{"sections", json::array()}}, true},
        {"analyzeSecurity", {{"apps", json::array()}}, true},
        {"analyzeIphone", {{"operation", "check"}}, true},
        {"analyzeIphone", {{"operation", "sample"}}, false},
        {"analyzeIphone", {{"operation", "diagnostic"}}, false},
        {"analyzeIphone", {{"operation", "cameras"}}, false},
        {"analyzeIphone", {{"operation", "Check"}}, false},
        {"analyzeIphone", {{"operation", 1}}, false},
        {"analyzeIphone", json::array({"check"}), false},
        {"analyzeIphone", json::object(), false},
        {"renderReport", {{"operation", "check"}}, false},
        {"repairPlan", {{"log", "x"}}, false},
        {"folders", json::object(), false},
    };
    for (const auto& c : cases) {
        std::size_t before = completions().size();
        // What the page has been sent when the road makes its last check.
        std::size_t seen_at_last_check = 0;
        // Runs at every road check; each call overwrites the count, so after the call it holds
        // what the page had been sent at the last check.
        gate->on_road_check = [&](int) { seen_at_last_check = completions().size(); };
        auto r = analyze(c.method, c.input);
        ASSERT_TRUE(r) << c.method << " " << c.input.dump() << ": " << r.error();
        // The fake service echoes method and input, so the reply proves the input reached it
        // unchanged.
        EXPECT_EQ(*r, (json{{"method", c.method}, {"input", c.input}})) << c.method;
        auto sent = completions();
        ASSERT_EQ(sent.size(), before + (c.event ? 1 : 0)) << c.method << " " << c.input.dump();
        if (c.event) {
            EXPECT_EQ(sent.back().payload, complete_payload);
            EXPECT_EQ(sent.back().target, "");
            // before + 1 at the last check means the event was sent before the final check, not
            // after the reply.
            EXPECT_EQ(seen_at_last_check, before + 1) << "event after the reply";
        }
    }
    gate->on_road_check = nullptr;
    EXPECT_EQ(gate->forced, 0);
}

TEST_F(AnalysisRun, ServiceRefusalIsTheClientsSentenceAndSendsNothing) {
    // A 429 with RATE_LIMITED maps to the client's Portuguese sentence, followed by a bracket with
    // the status, code and a Unix millisecond time.
    service.push("analyzeUart", FakeReply::json(429, R"({"error":{"code":"RATE_LIMITED"}})"));
    auto r = analyze("analyzeUart", {{"log", "x"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Muitas solicitações de análise: o limite foi atingido. Aguarde antes de tentar "
                                      "novamente. [HTTP 429; RATE_LIMITED; Unix ms "))
        << r.error();
    // An unknown method is refused locally with a fixed sentence.
    EXPECT_EQ(analyze("analyzeUartX", json::object()).error(), "Operação de análise inválida.");
    EXPECT_TRUE(completions().empty());
}

TEST_F(AnalysisRun, SignOutOrCancelDuringTheCallDiscardsTheReply) {
    struct Case {
        const char* name;
        std::function<void()> during;
    };
    const Case cases[] = {
        {"sign-out", [this] { gate->sign_out(); }},
        {"cancel", [this] { cancel_all(state); }},
    };
    for (const auto& c : cases) {
        gate->sign_in_again("tok-1");
        // The hook fires while the service handles the request, so the session ends mid-call and
        // the reply must be discarded.
        service.server().on_request([&](const auto&) { c.during(); });
        auto r = analyze("analyzePanic", {{"text", "panic"}});
        EXPECT_EQ(r, std::unexpected(std::string(session_ended))) << c.name;
    }
    // Each case still reached the service exactly once.
    EXPECT_EQ(service.calls().size(), 2u);
    EXPECT_TRUE(completions().empty());
}

TEST_F(AnalysisRun, FailedAnalysisStillPassesTheFinalRecheck) {
    service.push("analyzeUart", FakeReply::json(500, ""));
    bool answered = false;
    service.server().on_request([&](const auto&) { answered = true; });
    // The first road check after the service answered is the final re-check.
    gate->on_road_check = [&](int) {
        // Signing out only after the 500 arrived shows the final re-check applies even when the
        // service failed.
        if (answered) gate->sign_out();
    };
    auto r = analyze("analyzeUart", {{"log", "x"}});
    EXPECT_EQ(r, std::unexpected(std::string(session_ended)));
    EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(AnalysisRun, CheckBeforeTheCallKeepsTheServiceUntouched) {
    CancelFlag cancel;
    cancel.raise();
    // A raised cancel flag, and below a job whose owner differs from the signed-in technician, are
    // both refused before any service call.
    JobContext job{.app = &shell, .owner = tech, .tools = ToolContext{.cancel = cancel}, .auth = gate};
    EXPECT_EQ(run_analysis(bench, job, "analyzeUart", {{"log", "x"}}), std::unexpected(std::string(session_ended)));

    JobContext other{.app = &shell, .owner = "tec-2", .auth = gate};
    EXPECT_EQ(run_analysis(bench, other, "analyzeUart", {{"log", "x"}}),
              std::unexpected(std::string(session_ended)));
    EXPECT_TRUE(service.calls().empty());
    EXPECT_TRUE(completions().empty());
}

} // namespace
} // namespace vade
