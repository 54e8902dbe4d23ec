// What the crash-log walk costs over the least a walk must do: list the
// folder, tell each entry a log by its type from the listing and its name's
// extension, and keep the paths of the first 250 logs by name. Over 10,000
// files copied off a phone, none of them a log, and the same folder with
// every file a log (the walk then reads 50 in BM_CrashLogWalkSortAndRead).
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

// The file name's extension is one a log has.
bool log_extension(const fs::path& file) {
    std::string_view name = file.native();
    name.remove_prefix(name.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (std::string_view log : {"ips", "panic", "crash", "txt", "log", "synced"})
        if (ext == log) return true;
    return false;
}

void BM_BareLogListing(benchmark::State& state) {
    const fs::path& dir = folder(state.range(0) != 0);
    const std::size_t cap = vade::LogLimits{}.max_found;
    for (auto _ : state) {
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || !log_extension(entry.path())) continue;
            if (paths.size() == cap) {
                if (!(entry.path() < paths.front())) continue;
                std::pop_heap(paths.begin(), paths.end());
                paths.back() = entry.path();
            } else {
                paths.push_back(entry.path());
            }
            std::push_heap(paths.begin(), paths.end());
        }
        std::sort_heap(paths.begin(), paths.end());
        benchmark::DoNotOptimize(paths);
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
BENCHMARK(BM_BareLogListing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrashLogWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrashLogWalkSortAndRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

VADE_BENCH_PAIRS({"BM_CrashLogWalk/0", "BM_BareLogListing/0"}, {"BM_CrashLogWalk/1", "BM_BareLogListing/1"})
