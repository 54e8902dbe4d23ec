// records_list over 10,000 records of one kind and record_get of one of them,
// each through the whole workbench road with a signed-in test session.
// Reports the median and the 99th percentile of single requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "records/store.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "workspace/road.h"

namespace {

constexpr int record_count = 10'000;

class SignedIn final : public vade::SessionGate {
public:
    bool available() const override { return true; }
    vade::SessionSnapshot ensure_session(bool) override { return {vade::SessionStatus::ready, std::string("bench")}; }
};

// 10,000 android reports of a few kilobytes each, written in one transaction.
std::string fill_store() {
    auto db = vade::open_workspace_store(vade::workspace_dir(*vade::app_data_dir(), "bench"));
    if (!db) return {};
    const std::string body = vade::dump_json(vade::json{{"sections", vade::json::array({{{"log", std::string(2000, 'x')}}})}});
    (void)db->exec("BEGIN");
    auto st = db->prepare("INSERT INTO records(id,kind,title,target,created_at,updated_at,data) "
                          "VALUES(?1,'android',?2,'Moto G',?3,?3,?4)");
    std::string last;
    for (int i = 0; i < record_count; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032x", i + 1);
        st->reset();
        (void)st->bind(1, std::string_view(id));
        (void)st->bind(2, "Relatório " + std::to_string(i));
        (void)st->bind(3, std::int64_t{1'700'000'000} + i);
        (void)st->bind(4, body);
        (void)st->run();
        last = id;
    }
    (void)db->exec("COMMIT");
    return last;
}

struct Road {
    vade::testing::ScopedLocalAppData local;
    vade::testing::FakeShell shell;
    vade::TaskPools pools;
    vade::WorkspaceState workspace;
    vade::RuntimeUnpacker runtime{[](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
        return d / "native-tools" / "bench";
    }};
    vade::Workbench bench{shell, std::make_shared<SignedIn>(), workspace, pools, runtime,
                          [] { return vade::app_data_dir(); }};
};

void measure(benchmark::State& state, const vade::json& request, std::size_t expect_rows) {
    Road road;
    if (fill_store().empty()) return state.SkipWithError("store not filled");
    const vade::Caller caller{"main", "main"};
    auto first = road.bench.handle(request, caller);
    if (!first) return state.SkipWithError(first.error().c_str());
    if (expect_rows && first->size() != expect_rows) return state.SkipWithError("wrong row count");

    std::vector<double> millis;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto reply = road.bench.handle(request, caller);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reply);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}

void BM_RecordsListOfTenThousand(benchmark::State& state) {
    measure(state, {{"operation", "records_list"}, {"kind", "android"}}, record_count);
}
BENCHMARK(BM_RecordsListOfTenThousand)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_RecordGetAmongTenThousand(benchmark::State& state) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", record_count / 2);
    measure(state, {{"operation", "record_get"}, {"kind", "android"}, {"id", id}}, 0);
}
BENCHMARK(BM_RecordGetAmongTenThousand)->Iterations(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
