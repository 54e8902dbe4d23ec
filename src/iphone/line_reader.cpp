#include "iphone/line_reader.h"

#include <array>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace vade {
namespace {

bool all_ascii(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

std::string as_text(std::string_view bytes) {
    if (all_ascii(bytes)) return std::string(bytes);
    return utf8_lossy(bytes);
}

// The first CR or LF in [p, end), or end.
const char* line_end(const char* p, const char* end) {
    std::size_t n = static_cast<std::size_t>(end - p);
    const void* lf = std::memchr(p, '\n', n);
    if (lf) n = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
    const void* cr = std::memchr(p, '\r', n);
    if (cr) return static_cast<const char*>(cr);
    return lf ? static_cast<const char*>(lf) : end;
}

LineReadEnd read_all(ByteSource& source, const LineSink& sink, const LineReadLimits& limits) {
    std::array<char, line_read_chunk> buf;
    std::string line;
    line.reserve(limits.line_bytes);
    std::uint64_t total = 0;
    std::uint64_t lines = 0;
    for (;;) {
        auto got = source.read(buf);
        if (!got) return LineReadEnd::read_error;   // a partly collected line is dropped
        if (*got == 0) {
            if (!line.empty()) sink(as_text(line));
            return LineReadEnd::end_of_stream;
        }
        total += *got;
        // Refused before any byte of the read that crosses the cap is looked at.
        if (total > limits.total_bytes) return LineReadEnd::total_limit;
        const char* p = buf.data();
        const char* end = p + *got;
        while (p < end) {
            const char* brk = line_end(p, end);
            std::size_t run = static_cast<std::size_t>(brk - p);
            if (line.size() + run > limits.line_bytes) return LineReadEnd::line_length_limit;
            line.append(p, run);
            if (brk == end) break;
            p = brk + 1;
            if (line.empty()) continue;   // blank lines and runs of line ends give nothing
            if (++lines > limits.lines) return LineReadEnd::line_count_limit;
            sink(as_text(line));
            line.clear();
        }
    }
}

} // namespace

LineReadEnd read_output_lines(std::unique_ptr<ByteSource> source, const LineSink& sink,
                              const LineReadLimits& limits) {
    if (!source) return LineReadEnd::read_error;
    return read_all(*source, sink, limits);   // `source` closes as it goes out of scope
}

} // namespace vade
