#include "iphone/line_reader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vade {
namespace {

// The first CR or LF in [p, end), or end.
const char* line_end(const char* p, const char* end) {
    std::size_t n = static_cast<std::size_t>(end - p);
    const void* lf = std::memchr(p, '\n', n);
    if (lf) n = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
    const void* cr = std::memchr(p, '\r', n);
    if (cr) return static_cast<const char*>(cr);
    return lf ? static_cast<const char*>(lf) : end;
}

// Well-formed text goes to the sink as it lies in the buffer; only a line
// with bad bytes is copied, to replace them.
template <class Sink>
void deliver(std::string_view bytes, const Sink& sink) {
    if (is_all_ascii(bytes) || valid_utf8(bytes)) {
        sink(bytes);
        return;
    }
    const std::string text = utf8_lossy(bytes);
    sink(std::string_view(text));
}

template <class Sink>
LineReadEnd read_all(ByteSource& source, const Sink& sink, const LineReadLimits& limits) {
    std::vector<char> buf(line_read_buffer);
    // Only a line cut by the end of a read is collected here; a whole line is
    // handed over from the read buffer.
    std::string line;
    line.reserve(limits.line_bytes);
    std::uint64_t total = 0;
    std::uint64_t lines = 0;
    for (;;) {
        auto got = source.read(buf);
        if (!got) return LineReadEnd::read_error;   // a partly collected line is dropped
        if (*got == 0) {
            if (!line.empty()) deliver(line, sink);
            return LineReadEnd::end_of_stream;
        }
        // The 4,096-byte reads this one holds are counted one by one: the
        // first that crosses the cap ends reading before any of its bytes.
        std::size_t usable = *got;
        bool over = false;
        if (total + *got > limits.total_bytes) {
            const std::uint64_t left = limits.total_bytes - total;
            usable = static_cast<std::size_t>(left / line_read_chunk * line_read_chunk);
            over = true;
        }
        total += usable;
        const char* p = buf.data();
        const char* end = p + usable;
        while (p < end) {
            const char* brk = line_end(p, end);
            const auto run = static_cast<std::size_t>(brk - p);
            if (line.size() + run > limits.line_bytes) return LineReadEnd::line_length_limit;
            if (brk == end) {
                line.append(p, run);
                break;
            }
            std::string_view text(p, run);
            if (!line.empty()) {
                line.append(p, run);
                text = line;
            }
            p = brk + 1;
            if (text.empty()) continue;   // blank lines and runs of line ends give nothing
            if (++lines > limits.lines) return LineReadEnd::line_count_limit;
            deliver(text, sink);
            line.clear();
        }
        if (over) return LineReadEnd::total_limit;
    }
}

} // namespace

LineReadEnd read_output_line_views(std::unique_ptr<ByteSource> source, const LineViewSink& sink,
                                   const LineReadLimits& limits) {
    if (!source) return LineReadEnd::read_error;
    return read_all(*source, sink, limits);   // `source` closes as it goes out of scope
}

LineReadEnd read_output_lines(std::unique_ptr<ByteSource> source, const LineSink& sink,
                              const LineReadLimits& limits) {
    if (!source) return LineReadEnd::read_error;
    return read_all(*source, [&sink](std::string_view line) { sink(std::string(line)); }, limits);
}

} // namespace vade
