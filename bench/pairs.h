// The main of every benchmark program here: its cases run as interleaved
// repetitions (11 unless --benchmark_repetitions says otherwise), and each
// pair, a case over the bare program that does the same work, is printed as
// the median of the per-repetition ratios with their min..max. A ratio read
// this way moves with neither side alone when the machine's load changes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vade::bench {

struct Pair {
    std::string subject;    // a case's name as printed, "BM_Parse" or "BM_Walk/0"
    std::string baseline;   // the bare program's case
    bool cpu_time = false;  // compare CPU time instead of wall time
};

namespace detail {

// Keeps each case's per-repetition times as the runs are reported.
class PairReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            const double n = static_cast<double>(run.iterations);
            real[name].push_back(run.real_accumulated_time / n);
            cpu[name].push_back(run.cpu_accumulated_time / n);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::vector<double>> real, cpu;
};

inline bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

} // namespace detail

inline int run_pairs(int argc, char** argv, const std::vector<Pair>& pairs, int repetitions = 11) {
    std::vector<std::string> owned(argv, argv + argc);
    if (!detail::has_flag(argc, argv, "--benchmark_repetitions"))
        owned.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!detail::has_flag(argc, argv, "--benchmark_enable_random_interleaving"))
        owned.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char*> args;
    for (auto& a : owned) args.push_back(a.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    detail::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const Pair& pair : pairs) {
        const auto& times = pair.cpu_time ? reporter.cpu : reporter.real;
        auto s = times.find(pair.subject), b = times.find(pair.baseline);
        if (s == times.end() || b == times.end()) continue;   // filtered out
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(s->second.size(), b->second.size()); ++i)
            if (b->second[i] > 0) ratios.push_back(s->second[i] / b->second[i]);
        if (ratios.empty()) continue;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t mid = ratios.size() / 2;
        const double median = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
        std::printf("ratio %s / %s (%s time): median %.2fx, min..max %.2f..%.2f over %zu pairs\n",
                    pair.subject.c_str(), pair.baseline.c_str(), pair.cpu_time ? "cpu" : "real", median,
                    ratios.front(), ratios.back(), ratios.size());
    }
    return 0;
}

} // namespace vade::bench

// The program's main, with its pairs: VADE_BENCH_PAIRS({"BM_A", "BM_Bare"}, ...).
#define VADE_BENCH_PAIRS(...)                                                 \
    int main(int argc, char** argv) { return vade::bench::run_pairs(argc, argv, {__VA_ARGS__}); }
