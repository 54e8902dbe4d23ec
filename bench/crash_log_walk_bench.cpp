// What the crash-log walk costs over a bare listing of the same folder:
// 10,000 files copied off a phone, none of them a log (so the walk reads the
// whole folder, as a bare listing does, and also asks each entry's type
// without following it and tests its extension), and the same folder with
// every file a log (the walk stops at 250, then sorts and reads 50).
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "iphone/iphone_reads.h"
#include "platform/random.h"

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 10000;

fs::path fill(const fs::path& dir, bool logs) {
    fs::create_directories(dir);
    for (int i = 0; i < file_count; ++i)
        std::ofstream(dir / ("JetsamEvent-" + std::to_string(100000 + i) + (logs ? ".ips" : ".bin")))
            << "{\"bug_type\":\"298\"}\n";
    return dir;
}

// A folder of the run's own, removed when the program ends.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("vade-bench-" + vade::new_id());
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Made once per run, the first time a benchmark asks.
const fs::path& folder(bool logs) {
    static Scratch dir;
    static const fs::path made[2] = {fill(dir.path / "other", false), fill(dir.path / "logs", true)};
    return made[logs ? 1 : 0];
}

void BM_BareListing(benchmark::State& state) {
    const fs::path& dir = folder(state.range(0) != 0);
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            benchmark::DoNotOptimize(entry.path());
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}

void BM_CrashLogWalk(benchmark::State& state) {
    const fs::path& dir = folder(state.range(0) != 0);
    for (auto _ : state) {
        std::vector<fs::path> paths;
        auto walked = vade::collect_log_files(dir, 0, paths);
        benchmark::DoNotOptimize(walked);
        benchmark::DoNotOptimize(paths);
    }
}

void BM_CrashLogWalkSortAndRead(benchmark::State& state) {
    const fs::path& dir = folder(state.range(0) != 0);
    for (auto _ : state) {
        auto reply = vade::gather_log_files(dir);
        benchmark::DoNotOptimize(reply);
    }
}

// Argument 0: no file is a log; 1: every file is.
BENCHMARK(BM_BareListing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrashLogWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrashLogWalkSortAndRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

VADE_BENCH_PAIRS({"BM_CrashLogWalk/0", "BM_BareListing/0"}, {"BM_CrashLogWalk/1", "BM_BareListing/1"})
