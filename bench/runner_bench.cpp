// What the outside-tool runner costs over a bare start and wait of the same
// program: the ratio of the two times is the figure to watch.
#include <benchmark/benchmark.h>

#include "pairs.h"
#include <spawn.h>
#include <sys/wait.h>

#include "tools/tool_runner.h"

extern char** environ;

namespace {

void BareSpawnWait(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BareSpawnWait)->UseRealTime();

void RunProcess(benchmark::State& state) {
    vade::CancelFlag cancel;
    for (auto _ : state) {
        auto out = vade::run_process("/bin/true", {}, 10, cancel);
        if (!out) state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(RunProcess)->UseRealTime();

} // namespace

VADE_BENCH_PAIRS({"RunProcess", "BareSpawnWait"})
