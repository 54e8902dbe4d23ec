// Lines per second a console takes from a port at full speed: a
// pseudo-terminal fed as fast as the kernel moves bytes, read in 8 KiB reads,
// each batch of lines written as the page's event text.
// BM_PortReadAssembleAndEvent is the console's path: our port layer, the line
// assembler, and each batch's `workspace-serial` event built and dumped.
// BM_BareReadAndEvent is the floor: a blocking read(2) loop on the same pty,
// lines cut at line feeds, and the same event text written straight from
// them, in batches of the assembler's size.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/serial_port.h"
#include "serial/line_assembler.h"
#include "serial/serial_console.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

// The owner and session id go into both benchmarks' events, so both write the same text per batch.
constexpr std::string_view owner = "bench";
constexpr std::string_view session_id = "0123456789abcdef0123456789abcdef";

// 1 MiB of boot-log-like lines, 16,384 of them.
std::string block() {
    // The line is padded or cut to 62 characters, and "\r\n" makes it 64 bytes, so 1 MiB holds
    // exactly 16,384 lines with none split at the end.
    std::string line = "[    6.215570] mmc0: new HS400 MMC card at address 0001, ok";
    line.resize(62, '.');
    line += "\r\n";
    std::string out;
    while (out.size() < (1u << 20)) out += line;
    return out;
}

// With 64-byte lines this is 1,048,576 / 64 = 16,384, the count each pass must deliver.
constexpr std::size_t lines_per_block = (1u << 20) / 64;

void BM_PortReadAssembleAndEvent(benchmark::State& state) {
    vade::testing::PseudoTerminal pty;
    auto port = vade::SerialDevice::open(pty.path(), 3000000);
    if (!port) return state.SkipWithError(port.error().c_str());
    pty.release_port_side();
    const std::string bytes = block();
    std::array<std::uint8_t, 8192> buffer;
    std::size_t lines = 0;
    // Counts the batch's lines before moving the batch into the event, then dumps the event the
    // way the console would for the page.
    const auto send = [&](std::vector<std::string> batch) {
        lines += batch.size();
        std::string text = vade::dump_json(vade::serial_event_json(
            {std::string(owner), std::string(session_id), std::move(batch), false, std::nullopt}));
        benchmark::DoNotOptimize(text);
    };
    for (auto _ : state) {
        // The board thread writes the whole block while this thread reads, so the timed loop
        // includes waiting on the kernel; it is joined at the end of each pass.
        std::thread board([&] { pty.send(bytes); });
        vade::SerialLineAssembler assembler(std::chrono::steady_clock::now());
        std::size_t got = 0;
        while (got < bytes.size()) {
            // A read that returns no data, such as a 100 ms wait with nothing arriving, is retried
            // until the full block has come in.
            const auto read = (*port)->read(buffer, 100ms);
            if (read.kind != vade::SerialRead::Kind::data) continue;
            got += read.count;
            const auto now = std::chrono::steady_clock::now();
            (void)assembler.bytes(std::span(buffer).first(read.count), now);
            // The assembler decides when a batch is due from the time given; a batch is sent only
            // when it returns one.
            if (auto batch = assembler.due_batch(now)) send(std::move(*batch));
        }
        // Whatever lines remain after the last read are sent as a final batch, so every line of
        // the pass is counted.
        send(assembler.finish());
        board.join();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines_per_block));
    // `lines` adds up over all passes, so a line lost in any pass makes the total fall short of
    // iterations × 16,384.
    if (lines != state.iterations() * lines_per_block) state.SkipWithError("lines lost");
}

// A JSON string of a line: the quotes, the escapes JSON needs, and text that
// is not UTF-8 made so.
void append_line(std::string& out, std::string_view line) {
    std::string fixed;
    // Text that is neither all ASCII nor valid UTF-8 is replaced by its lossy UTF-8 form; `fixed`
    // holds that form so the view stays valid.
    if (!vade::is_all_ascii(line) && !vade::valid_utf8(line)) line = fixed = vade::utf8_lossy(line);
    out += '"';
    for (char c : line) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void BM_BareReadAndEvent(benchmark::State& state) {
    vade::testing::PseudoTerminal pty;
    const int fd = ::open(pty.path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return state.SkipWithError("cannot open the pty");
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    pty.release_port_side();
    const std::string bytes = block();
    char buffer[8192];
    std::size_t lines = 0;
    // The batch size comes from the default limits, so these events hold as many lines as the
    // assembler's batches.
    const std::size_t batch_lines = vade::SerialLimits{}.batch_lines;
    for (auto _ : state) {
        std::thread board([&] { pty.send(bytes); });
        std::string pending, event;
        std::size_t in_event = 0;
        // Closes the event with the same status and null message fields, counts its lines and
        // starts the next event empty.
        const auto send = [&] {
            event += "],\"status\":\"connected\",\"message\":null}";
            benchmark::DoNotOptimize(event);
            lines += in_event;
            in_event = 0;
            event.clear();
        };
        const auto add = [&](std::string_view line) {
            // The first line of a batch opens the event object; each later line is preceded by a
            // comma.
            if (in_event == 0) {
                event = "{\"owner\":\"";
                event.append(owner).append("\",\"session_id\":\"").append(session_id).append("\",\"lines\":[");
            } else {
                event += ',';
            }
            // The sent lines end in CRLF; cutting at the line feed leaves the carriage return,
            // which is removed here.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            append_line(event, line);
            if (++in_event == batch_lines) send();
        };
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // On end of file or an error the loop stops, and the line count check after the passes
            // reports the shortfall.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            pending.append(buffer, static_cast<std::size_t>(n));
            std::string_view rest = pending;
            // Every complete line in `pending` is handed on, and the erase that follows keeps only
            // the unfinished tail for the next read.
            for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
                add(rest.substr(0, lf));
            pending.erase(0, pending.size() - rest.size());
        }
        // Sends a final partial batch if lines are left over.
        if (in_event > 0) send();
        board.join();
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines_per_block));
    if (lines != state.iterations() * lines_per_block) state.SkipWithError("lines lost");
}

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
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines_per_block));
}

BENCHMARK(BM_AssembleInMemory)->Unit(benchmark::kMillisecond);
// Real time is used because the bytes are written on another thread and the reads block, time that
// per-thread CPU time would leave out.
BENCHMARK(BM_BareReadAndEvent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PortReadAssembleAndEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

VADE_BENCH_PAIRS({"BM_PortReadAssembleAndEvent", "BM_BareReadAndEvent"})
