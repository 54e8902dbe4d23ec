// settings_get through the whole workbench road with a signed-in test
// session: decode, gate, registration, the settings row read from the kept
// store, the re-checks and the reply written as text, as the page gets it.
// Paced by the least a settings read must do: raw SQLite on a connection
// opened and a statement prepared before timing (step, copy the row's text,
// reset), the reply written as text. Each also reports the median and the
// 99th percentile of single requests.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "platform/dirs.h"
#include "records/store.h"
#include "pairs.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "workspace/road.h"
#include "workspace/settings_store.h"

namespace {

class SignedIn final : public vade::SessionGate {
public:
    bool available() const override { return true; }
    vade::SessionSnapshot ensure_session(bool) override { return {vade::SessionStatus::ready, std::string("bench")}; }
};

// The technician's store with a settings row, as after a first save.
std::filesystem::path store_with_settings() {
    auto folder = vade::workspace_dir(*vade::app_data_dir(), "bench");
    vade::Settings s;
    s.workshop = "Oficina Central";
    s.technician = "Ana";
    s.adb_dir = "/opt/platform-tools";
    auto db = vade::open_workspace_store(folder);
    if (!db || !vade::store_settings(*db, s)) std::abort();
    return folder;
}

template <class Step>
void time_each(benchmark::State& state, Step step) {
    std::vector<double> micros;
    micros.reserve(state.max_iterations);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        step();
        auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_SettingsGetThroughTheRoad(benchmark::State& state) {
    vade::testing::ScopedLocalAppData local;
    store_with_settings();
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
    if (!bench.handle(request, caller)) return state.SkipWithError("road refused settings_get");
    bool ok = true;
    time_each(state, [&] {
        auto reply = bench.handle(request, caller);
        ok &= reply.has_value();
        // The reply's text, as the page receives it.
        std::string text = !reply ? std::string()
                                  : std::visit(
                                        [](auto& v) -> std::string {
                                            if constexpr (requires { v.text; }) return std::move(v.text);
                                            else return vade::dump_json(v);
                                        },
                                        *reply);
        benchmark::DoNotOptimize(text);
    });
    if (!ok) state.SkipWithError("road refused settings_get");
}
BENCHMARK(BM_SettingsGetThroughTheRoad)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The bare baseline: raw sqlite3 on a connection opened and a statement
// prepared before timing, no folder check, no schema. The row holds the
// settings' members as JSON text, so the reply's text is a copy of it: the
// least writing a reply can take.
void BM_BareReadOnPreparedStatement(benchmark::State& state) {
    vade::testing::ScopedLocalAppData local;
    const std::string file = (store_with_settings() / "workspace.sqlite").string();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    ok &= sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok &= sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE id=1", -1, &st, nullptr) == SQLITE_OK;
    time_each(state, [&] {
        ok &= sqlite3_step(st) == SQLITE_ROW;
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        benchmark::DoNotOptimize(text);
        sqlite3_reset(st);
    });
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    if (!ok) state.SkipWithError("bare read failed");
}
BENCHMARK(BM_BareReadOnPreparedStatement)->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace

VADE_BENCH_PAIRS({"BM_SettingsGetThroughTheRoad", "BM_BareReadOnPreparedStatement"})
