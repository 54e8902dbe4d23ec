// The tool output line reader against plain copies of the same bytes.
//   CatToNull:       cat FILE > /dev/null, the floor of reading the file at all
//   CatThroughPipe:  cat FILE | cat > /dev/null, the same bytes through one pipe
//   LineReader:      cat FILE piped into read_output_lines, lines counted
// The figure is LineReader's time over CatThroughPipe's (and over
// CatToNull's). The 200 MB file is made once in /tmp; the reader's
// per-source caps are raised so it reads all of it.
//
// Also: FloodCapturePeak, a syslog capture fed by a tool that prints 8,000-byte
// lines as fast as it can, until the capture's own caps end it; the process's
// peak resident size before and after is reported as counters, and what the
// capture added over its 16 MiB cap. Run it alone (a filter), so that no
// other case's peak is in the "before".
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "iphone/line_reader.h"
#include "iphone/syslog_capture.h"
#include "pairs.h"
#include "platform/pipe_source.h"
#include "platform/process.h"
#include "support/scripted_tools.h"

namespace {

constexpr std::uint64_t file_bytes = 200'000'000;

const std::filesystem::path& log_file() {
    static const std::filesystem::path path = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "vade-bench-syslog-200mb.txt";
        if (!std::filesystem::exists(p) || std::filesystem::file_size(p) != file_bytes) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            std::uint64_t written = 0;
            for (std::uint64_t i = 0; written < file_bytes; ++i) {
                std::string line = "Dec 13 20:15:" + std::to_string(10 + i % 50) +
                                   " iPhone kernel[0] <Notice>: AppleARMPMUCharger: charging at " +
                                   std::to_string(i % 2400) + " mA, line " + std::to_string(i) + "\n";
                if (written + line.size() > file_bytes) line.resize(file_bytes - written);
                out << line;
                written += line.size();
            }
        }
        return p;
    }();
    return path;
}

void shell(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        int rc = std::system(command.c_str());
        if (rc != 0) state.SkipWithError("command failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}

void CatToNull(benchmark::State& state) { shell(state, "cat '" + log_file().string() + "' > /dev/null"); }
BENCHMARK(CatToNull)->UseRealTime()->Unit(benchmark::kMillisecond);

void CatThroughPipe(benchmark::State& state) { shell(state, "cat '" + log_file().string() + "' | cat > /dev/null"); }
BENCHMARK(CatThroughPipe)->UseRealTime()->Unit(benchmark::kMillisecond);

void LineReader(benchmark::State& state) {
    const std::vector<std::string> args{log_file().string()};
    const vade::LineReadLimits unlimited{.total_bytes = UINT64_MAX, .lines = UINT64_MAX};
    std::uint64_t lines = 0;
    for (auto _ : state) {
        auto child = vade::ChildProcess::spawn("/bin/cat", args);
        if (!child) {
            state.SkipWithError("spawn");
            return;
        }
        auto end = vade::read_output_line_views(std::make_unique<vade::PipeSource>(child->take_stdout()),
                                                [&](std::string_view line) { lines += !line.empty(); }, unlimited);
        if (end != vade::LineReadEnd::end_of_stream) state.SkipWithError("reader failed");
        (void)child->wait();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    state.counters["lines"] = static_cast<double>(lines / state.iterations());
}
BENCHMARK(LineReader)->UseRealTime()->Unit(benchmark::kMillisecond);

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void FloodCapturePeak(benchmark::State& state) {
    const char* udid = "00008030-001A2B3C4D5E802E";
    auto flood = std::filesystem::temp_directory_path() / "vade-bench-flood.sh";
    {
        std::ofstream out(flood);
        out << "#!/bin/sh\nexec yes \"$(printf '%8000s' x)\"\n";
    }
    std::filesystem::permissions(flood, std::filesystem::perms::owner_all);
    vade::testing::ScriptedTools tools;
    tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 1);
    const vade::Target target{udid, vade::Transport::iphone, std::nullopt, udid, "connected"};
    const long before = peak_kib();
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> ended{false};
    for (auto _ : state) {
        ended = false;
        // The page's sink: each event is written as the arm writes it.
        auto capture = vade::syslog_start(vade::default_syslog_setup(), tools, target, flood, "tec",
                                          [&](vade::SyslogEvent e) {
                                              const bool last = !e.running;
                                              sent += vade::syslog_event_text(std::move(e)).size();
                                              if (last) ended = true;
                                          });
        if (!capture) {
            state.SkipWithError(capture.error().c_str());
            return;
        }
        // The capture ends itself at its byte cap.
        while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (*capture)->stop();
    }
    state.counters["peak_rss_before_KiB"] = static_cast<double>(before);
    state.counters["peak_rss_after_KiB"] = static_cast<double>(peak_kib());
    state.counters["added_over_cap"] = static_cast<double>(peak_kib() - before) * 1024 / vade::syslog_byte_cap;
    state.counters["event_bytes"] = static_cast<double>(sent.load() / state.iterations());
}
BENCHMARK(FloodCapturePeak)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

VADE_BENCH_PAIRS({"LineReader", "CatThroughPipe"}, {"LineReader", "CatToNull"})
