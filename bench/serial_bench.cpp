// Lines per second a console takes from a port at full speed: a
// pseudo-terminal fed as fast as the kernel moves bytes, read in 8 KiB reads.
// BM_PortReadOnly is the floor: the same reads with the bytes thrown away;
// BM_PortReadAndAssemble over it is what cutting lines and batching costs.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <algorithm>
#include <string>
#include <thread>

#include "platform/serial_port.h"
#include "serial/line_assembler.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

// 1 MiB of boot-log-like lines, 16,384 of them.
std::string block() {
    std::string line = "[    6.215570] mmc0: new HS400 MMC card at address 0001, ok";
    line.resize(62, '.');
    line += "\r\n";
    std::string out;
    while (out.size() < (1u << 20)) out += line;
    return out;
}

template <bool assemble>
void run(benchmark::State& state) {
    vade::testing::PseudoTerminal pty;
    auto port = vade::SerialDevice::open(pty.path(), 3000000);
    if (!port) {
        state.SkipWithError(port.error().c_str());
        return;
    }
    pty.release_port_side();
    const std::string bytes = block();
    std::array<std::uint8_t, 8192> buffer;
    std::size_t lines = 0;
    for (auto _ : state) {
        std::thread board([&] { pty.send(bytes); });
        vade::SerialLineAssembler assembler(std::chrono::steady_clock::now());
        std::size_t got = 0;
        while (got < bytes.size()) {
            const auto read = (*port)->read(buffer, 100ms);
            if (read.kind != vade::SerialRead::Kind::data) continue;
            got += read.count;
            if constexpr (assemble) {
                const auto now = std::chrono::steady_clock::now();
                (void)assembler.bytes(std::span(buffer).first(read.count), now);
                if (auto batch = assembler.due_batch(now)) lines += batch->size();
            } else {
                benchmark::DoNotOptimize(buffer);
            }
        }
        if constexpr (assemble) lines += assembler.finish().size();
        board.join();
    }
    const std::size_t per_block = bytes.size() / 64;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_block));
    if constexpr (assemble)
        if (lines != state.iterations() * per_block) state.SkipWithError("lines lost");
}

void BM_PortReadOnly(benchmark::State& state) { run<false>(state); }
void BM_PortReadAndAssemble(benchmark::State& state) { run<true>(state); }
// The assembler alone over the same bytes in 8 KiB pieces: its own ceiling.
void BM_AssembleInMemory(benchmark::State& state) {
    const std::string bytes = block();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (auto _ : state) {
        vade::SerialLineAssembler assembler(std::chrono::steady_clock::now());
        std::size_t lines = 0;
        for (std::size_t at = 0; at < bytes.size(); at += 8192) {
            const auto now = std::chrono::steady_clock::now();
            (void)assembler.bytes(std::span(data + at, std::min<std::size_t>(8192, bytes.size() - at)), now);
            if (auto batch = assembler.due_batch(now)) lines += batch->size();
        }
        lines += assembler.finish().size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (bytes.size() / 64)));
}

BENCHMARK(BM_AssembleInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PortReadAndAssemble)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

VADE_BENCH_PAIRS({"BM_PortReadAndAssemble", "BM_PortReadOnly"})
