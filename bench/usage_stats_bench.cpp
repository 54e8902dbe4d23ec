// Reading app last-use times out of an 8 MiB usage-statistics dump, over a
// single pass that only looks at every byte of the same text (counting its
// lines): the ratio is what the reader costs beyond reading the dump. It runs
// once per app analysis, after an adb transfer of seconds, so the ratio is
// no goal; it stays under 15x. The same dump asked for a user it does not
// hold shows the cost of walking the sections alone, so the asked user's
// share is the difference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "android/usage_stats.h"
#include "pairs.h"

namespace {

// A dump in the shape `dumpsys usagestats` prints: per user, the daily,
// weekly and yearly stats with a line per package and an event list, grown
// to just under 8 MiB.
const std::string& dump() {
    static const std::string text = [] {
        std::string out;
        const std::size_t limit = vade::max_usage_stats_bytes;
        for (int user : {0, 10}) {
            out += "user=" + std::to_string(user) + "\n  In-memory daily stats\n  timeRange=\"2024-05-01 00:00:00 - 2024-05-02 00:00:00\"\n  packages\n";
            for (int round = 0; out.size() < limit / 2 * (user == 0 ? 1 : 2) - 4096; ++round) {
                const std::string pkg = "com.example.app" + std::to_string(round % 600);
                const std::string day = round % 2 ? "2024-05-01" : "2024-04-30";
                out += "    package=" + pkg + " totalTimeUsed=\"00:12\" lastTimeUsed=\"" + day +
                       " 10:0" + std::to_string(round % 10) + ":00\" totalTimeVisible=\"00:15\" lastTimeVisible=\"" +
                       day + " 10:00:00\" appLaunchCount=3\n";
                out += "    time=\"" + day + " 11:" + std::to_string(10 + round % 50) + ":00\" type=ACTIVITY_RESUMED package=" +
                       pkg + " class=" + pkg + ".MainActivity instanceId=12345 taskRootPackage=" + pkg + "\n";
            }
        }
        return out;
    }();
    return text;
}

// The dump read for `user` each iteration; `held` says whether the dump
// holds the user's section.
void parse_each(benchmark::State& state, std::uint32_t user, bool held) {
    const std::string& text = dump();
    for (auto _ : state) {
        auto uses = vade::parse_usage_stats(text, user);
        if (held && (!uses || uses->empty())) state.SkipWithError("nothing read");
        if (!held && uses) state.SkipWithError("a user the dump does not hold was found");
        benchmark::DoNotOptimize(uses);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseUsageStats(benchmark::State& state) { parse_each(state, 10, true); }
BENCHMARK(BM_ParseUsageStats)->Unit(benchmark::kMillisecond);

void BM_ParseUsageStatsAbsentUser(benchmark::State& state) { parse_each(state, 5, false); }
BENCHMARK(BM_ParseUsageStatsAbsentUser)->Unit(benchmark::kMillisecond);

void BM_ReadBytesOnce(benchmark::State& state) {
    const std::string& text = dump();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (const char* p = text.data(), *end = p + text.size();
             (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBytesOnce)->Unit(benchmark::kMillisecond);

} // namespace

VADE_BENCH_PAIRS({"BM_ParseUsageStats", "BM_ReadBytesOnce", true},
                 {"BM_ParseUsageStatsAbsentUser", "BM_ReadBytesOnce", true})
