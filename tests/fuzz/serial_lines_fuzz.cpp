// Any bytes a board could send, in any pieces and at any pace: the console's
// line assembler hands out well-formed lines without LF, keeps within its
// limits, and never faults.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/utf8.h"
#include "serial/line_assembler.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void check(const std::vector<std::string>& lines, std::size_t& total) {
    for (const auto& line : lines) {
        require(line.find('\n') == std::string::npos);
        require(vade::valid_utf8(line));
    }
    total += lines.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits, so the input can reach them.
    const vade::SerialLimits limits{.total_bytes = 4096, .total_lines = 40, .pending_bytes = 256};
    auto now = vade::Clock::time_point(std::chrono::hours(1));
    vade::SerialLineAssembler assembler(now, limits);
    std::size_t lines = 0;
    std::optional<std::string_view> end;
    // Each piece: one byte of schedule (its low bits the piece's length, its
    // high bits the milliseconds before it), then the piece; length 0 is a quiet read.
    for (std::size_t at = 0; at < size && !end;) {
        const std::uint8_t schedule = data[at++];
        const std::size_t length = std::min<std::size_t>(schedule & 0x1f, size - at);
        now += std::chrono::milliseconds((schedule >> 5) * 50);
        end = length ? assembler.bytes(std::span(data + at, length), now) : assembler.quiet(now);
        at += length;
        if (!end)
            if (auto batch = assembler.due_batch(now)) check(*batch, lines);
    }
    check(assembler.finish(), lines);
    require(lines <= limits.total_lines);
    return 0;
}
