// records_list over 10,000 records of one kind and record_get of one of them,
// each through the whole workbench road with a signed-in test session.
// Reports the median and the 99th percentile of single requests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "records/records.h"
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

// 10,000 android reports whose log holds `log_bytes` characters, written in one transaction.
std::string fill_store(std::size_t log_bytes) {
    auto db = vade::open_workspace_store(vade::workspace_dir(*vade::app_data_dir(), "bench"));
    if (!db) return {};
    const std::string body = vade::dump_json(vade::json{{"sections", vade::json::array({{{"log", std::string(log_bytes, 'x')}}})}});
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
    if (fill_store(static_cast<std::size_t>(state.range(0))).empty()) return state.SkipWithError("store not filled");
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
BENCHMARK(BM_RecordsListOfTenThousand)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_RecordGetAmongTenThousand(benchmark::State& state) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", record_count / 2);
    measure(state, {{"operation", "record_get"}, {"kind", "android"}, {"id", id}}, 0);
}
BENCHMARK(BM_RecordGetAmongTenThousand)->Arg(200)->Arg(2000)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The same list without the road: the store's own share of the request.
void BM_RecordsListStoreOnly(benchmark::State& state) {
    Road road;
    if (fill_store(static_cast<std::size_t>(state.range(0))).empty()) return state.SkipWithError("store not filled");
    const auto folder = vade::workspace_dir(*vade::app_data_dir(), "bench");
    for (auto _ : state) {
        auto reply = vade::run_store_request(folder, [](vade::Database& db) {
            return vade::records_list(db, vade::RecordKind::android);
        });
        if (!reply || reply->size() != record_count) return state.SkipWithError("list failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RecordsListStoreOnly)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
