// One sign-in seen by both the road's session checks and the analysis
// client, and the fake analysis service, for tests that drive an operation
// through to it. The technician is "tec-1".
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "fakes/fake_analysis_service.h"
#include "records/analysis_client.h"
#include "support/scripted_analysis_access.h"
#include "workspace/session_gate.h"

namespace vade::testing {

class AnalysisGate final : public SessionGate, public ScriptedAnalysisAccess {
public:
    using ScriptedAnalysisAccess::ScriptedAnalysisAccess;

    bool available() const override { return true; }
    SessionSnapshot ensure_session(bool) override {
        int n = ++road_checks;
        if (on_road_check) on_road_check(n);
        if (!read_bearer().ready) return {SessionStatus::signed_out, std::nullopt};
        return {SessionStatus::ready, std::string("tec-1")};
    }
    AnalysisAccess* analysis() override { return this; }

    std::atomic<int> road_checks{0};
    std::function<void(int)> on_road_check;
};

// The fake analysis service, started before the workbench, whose gate needs
// the service's address.
struct AnalysisService {
    FakeAnalysisService service;
    AnalysisEndpoint endpoint() {
        AnalysisEndpoint e;
        e.origin = service.origin();
        e.http.ca_file = service.ca_file();
        return e;
    }
};

} // namespace vade::testing
