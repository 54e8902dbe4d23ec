// What a fresh open of the technician's store costs (folder check, file
// open, schema batch) and loading the settings row through one: paid by the
// first request of a session, after a stop or sign-out, and when the file
// was replaced underneath; every other request borrows a kept connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/store.h"
#include "workspace/settings_store.h"

namespace {

// A temporary data folder, removed when the program ends.
struct BenchData {
    std::filesystem::path root;
    BenchData() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vade-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
    }
    ~BenchData() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

std::filesystem::path bench_folder() {
    static const BenchData data;
    return vade::workspace_dir(data.root, "bench-technician");
}

void BM_OpenWorkspaceStore(benchmark::State& state) {
    auto folder = bench_folder();
    for (auto _ : state) {
        auto db = vade::open_workspace_store(folder);
        if (!db) state.SkipWithError("store did not open");
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_OpenWorkspaceStore)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
    auto folder = bench_folder();
    {
        vade::Settings s;
        s.workshop = "Oficina Central";
        s.technician = "Ana";
        s.adb_dir = "/opt/platform-tools";
        auto db = vade::open_workspace_store(folder);
        if (!db || !vade::store_settings(*db, s)) std::abort();
    }
    for (auto _ : state) {
        auto settings = vade::load_settings(folder);
        if (!settings) state.SkipWithError("settings did not load");
        benchmark::DoNotOptimize(settings);
    }
}
BENCHMARK(BM_LoadSettings)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
