// settings_get through the whole workbench road with a signed-in test
// session: decode, gate, registration, store open, settings load, reply and
// the re-checks. Reports the median and the 99th percentile of single requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/dirs.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "workspace/road.h"

namespace {

class SignedIn final : public vade::SessionGate {
public:
    bool available() const override { return true; }
    vade::SessionSnapshot ensure_session(bool) override { return {vade::SessionStatus::ready, std::string("bench")}; }
};

void BM_SettingsGetThroughTheRoad(benchmark::State& state) {
    vade::testing::ScopedLocalAppData local;
    vade::testing::FakeShell shell;
    vade::TaskPools pools;
    vade::WorkspaceState workspace;
    vade::RuntimeUnpacker runtime([](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
        return d / "native-tools" / "bench";
    });
    vade::Workbench bench(shell, std::make_shared<SignedIn>(), workspace, pools, runtime,
                          [] { return vade::app_data_dir(); });
    const vade::json request = {{"operation", "settings_get"}};
    const vade::Caller caller{"main", "main"};
    if (!bench.handle(request, caller)) state.SkipWithError("road refused settings_get");

    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto reply = bench.handle(request, caller);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reply);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_SettingsGetThroughTheRoad)->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
