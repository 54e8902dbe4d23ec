// The analysis client over the real sign-in state: the bearer it sends is the
// session's, and a refused bearer makes the sign-in ask the profile again.
#include <gtest/gtest.h>

#include "auth/auth_fixture.h"
#include "fakes/fake_analysis_service.h"
#include "workspace/auth_gate.h"

namespace vade {
namespace {

class AnalysisSignIn : public testing::AuthFixture {
protected:
    // Saves a refresh token, builds the auth state and a gate aimed at the fake analysis service,
    // requires a ready session, then clears the log so profile counts start at zero.
    std::shared_ptr<AuthGate> signed_in_gate() {
        save(saved_text(service.issue_refresh_token(), later()));
        auto state = std::make_shared<AuthState>(make_state());
        AnalysisEndpoint e;
        e.origin = analysis.origin();
        e.http.ca_file = analysis.ca_file();
        auto gate = std::make_shared<AuthGate>(state, e);
        EXPECT_EQ(gate->ensure_session(false).status, SessionStatus::ready);
        service.clear_log();
        return gate;
    }
    // Counts requests to the profile path.
    std::size_t profiles() { return service.count("/auth/vade/me"); }

    testing::FakeAnalysisService analysis{service};
};

TEST_F(AnalysisSignIn, SendsTheSessionsBearer) {
    auto gate = signed_in_gate();
    auto r = diagnostics_call(json{{"log", "x"}}, *gate->analysis(), "analyzeUart");
    ASSERT_TRUE(r) << r.error();
    auto token = gate->read_bearer().access_token;
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(analysis.calls().at(0).header("Authorization"), "Bearer " + std::string(token.view()));
    // A bearer that is accepted triggers no profile check.
    EXPECT_EQ(profiles(), 0u);
}

TEST_F(AnalysisSignIn, RefusedBearerForcesOneProfileCheck) {
    auto gate = signed_in_gate();
    analysis.push("analyzeUart", testing::FakeReply::json(401, R"({"error":{"code":"AUTH_REQUIRED"}})"));
    auto r = diagnostics_call(json{{"log", "x"}}, *gate->analysis(), "analyzeUart");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("A credencial da análise foi recusada.")) << r.error();
    // One 401 leads to exactly one profile request, and the analysis call is not retried.
    EXPECT_EQ(profiles(), 1u);
    EXPECT_EQ(analysis.calls().size(), 1u);
}

} // namespace
} // namespace vade
