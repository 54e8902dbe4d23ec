// A whole Android collection (two listings before, 36 plan lines, two
// listings after) against a fake adb that answers at once, over the same
// number of bare starts and waits of that fake with the same arguments: the
// ratio is what the collection adds to the processes it cannot avoid.
#include <benchmark/benchmark.h>

#include "pairs.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "android/android_collect.h"
#include "tools/tools.h"

// Declared for posix_spawn, which hands the fake the same environment this process has.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Lives for one benchmark function: a folder where adb and fastboot are links to the fake tool,
// beside its answer table, all removed when the object goes.
struct FakePhone {
    fs::path dir = fs::temp_directory_path() / ("vade-collect-bench-" + std::to_string(::getpid()));
    FakePhone() {
        fs::create_directories(dir);
        for (const char* tool : {"adb", "fastboot"}) {
            // create_symlink throws if the name is taken, as by a folder left from an earlier
            // process with the same id, so any old entry goes first.
            fs::remove(dir / tool);
            fs::create_symlink(VADE_FAKE_TOOL, dir / tool);
        }
        // adb devices -l lists one device, R58M on transport 3, which matches the Target below and
        // the -t 3 of each plan call; fastboot devices exits 0, and the * entry gives ok and exit
        // 0.
        std::ofstream(dir / "fake-tool-table.txt")
            << "call: adb devices -l\nstdout: List of devices attached\\nR58M device transport_id:3\\n\n\n"
               "call: fastboot devices\nexit: 0\n\n"
               "call: *\nstdout: ok\\n\nexit: 0\n";
        ::unsetenv("FAKE_TOOL_LOG");
    }
    ~FakePhone() { fs::remove_all(dir); }
};

// The argument lists the collection gives adb and fastboot, in its order.
std::vector<std::vector<std::string>> collection_calls() {
    const std::vector<std::vector<std::string>> listing = {{"adb", "devices", "-l"}, {"fastboot", "devices"}};
    std::vector<std::vector<std::string>> calls = listing;
    const auto plan = *vade::capture_plan();
    // Each plan line becomes one adb call on transport 3; the entry's name is not passed.
    for (const auto& [name, line] : plan) calls.push_back({"adb", "-t", "3", "shell", line});
    // The listings come again after the plan: with 36 plan lines that is 2 + 36 + 2 = 40 calls per
    // iteration.
    calls.insert(calls.end(), listing.begin(), listing.end());
    return calls;
}

void BM_CollectionThroughTheRunner(benchmark::State& state) {
    FakePhone fake;
    vade::ToolContext ctx;
    ctx.settings.adb_dir = fake.dir.string();
    vade::ContextTools tools(ctx, vade::ToolEnvironment{});
    vade::ContextTools cleanup(ctx, vade::ToolEnvironment{});
    const vade::Target phone{"R58M", vade::Transport::adb, 3, "R58M", "device"};
    for (auto _ : state) {
        auto got = vade::android_collect(vade::PhoneJob{tools, ctx.cancel, cleanup, {}}, phone);
        // A failed collection is reported instead of timed, since it may have stopped before
        // making all its calls.
        if (!got) state.SkipWithError(got.error().c_str());
        benchmark::DoNotOptimize(got);
    }
}
// Real time, because the work is in child processes, whose CPU the benchmark's CPU clock does not
// count.
BENCHMARK(BM_CollectionThroughTheRunner)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSpawnsOfTheFake(benchmark::State& state) {
    FakePhone fake;
    const auto calls = collection_calls();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // All three standard streams go to /dev/null, so nothing is read back from the fake.
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        for (const auto& call : calls) {
            const std::string program = (fake.dir / call[0]).string();
            std::vector<char*> argv;
            // argv[0] is the link's full path; the casts only satisfy posix_spawn's char* array.
            argv.push_back(const_cast<char*>(program.c_str()));
            for (std::size_t i = 1; i < call.size(); ++i) argv.push_back(const_cast<char*>(call[i].c_str()));
            argv.push_back(nullptr);
            pid_t pid;
            if (posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ) != 0)
                state.SkipWithError("spawn");
            int status;
            // Each child is waited for before the next starts, so the calls run one at a time.
            waitpid(pid, &status, 0);
            benchmark::DoNotOptimize(status);
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    // 40 with the plan above, so a run's time over this counter gives one spawn's cost.
    state.counters["spawns"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_BareSpawnsOfTheFake)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

VADE_BENCH_PAIRS({"BM_CollectionThroughTheRunner", "BM_BareSpawnsOfTheFake"})
