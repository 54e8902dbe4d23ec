// Turns a long-running tool's output into text lines under fixed limits and
// hands each to a sink. It knows nothing of devices or events: what a line
// means, and what to do when a limit is hit, is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace vade {

// The total is counted in 4,096-byte reads: a read that crosses the cap is
// refused before its bytes are looked at. The pipe itself is read 64 KiB at a
// time, each read counted as the 4,096-byte reads it holds, so a tool and its
// reader do not take turns on a pipe that holds more.
inline constexpr std::size_t line_read_chunk = 4096;
inline constexpr std::size_t line_read_buffer = 65536;
inline constexpr std::uint64_t line_read_total_cap = 67'108'864;   // 64 MiB per source
inline constexpr std::uint64_t line_read_line_cap = 50'000;        // terminated lines per source
inline constexpr std::size_t line_read_length_cap = 8192;          // bytes in one line

enum class LineReadEnd {
    end_of_stream,   // the only success
    read_error,
    total_limit,
    line_count_limit,
    line_length_limit,
};

// The limits are fixed for every use in the workbench; only a benchmark that
// reads more than one source's worth passes others.
struct LineReadLimits {
    std::uint64_t total_bytes = line_read_total_cap;
    std::uint64_t lines = line_read_line_cap;
    std::size_t line_bytes = line_read_length_cap;
};

// The sink gets each line without its end, decoded as UTF-8 with U+FFFD for
// bad bytes; it is never given an empty line and cannot stop the reader.
using LineSink = std::function<void(std::string line)>;
// The same line as a view that lives only for the call: a sink that keeps a
// line copies it once, into where it keeps it.
using LineViewSink = std::function<void(std::string_view line)>;

// Reads the source to its end or to a limit. CR, LF and CR LF all end a line;
// an unterminated last line is delivered at the end of the stream (and not
// counted). The source is released before returning, whatever the outcome.
LineReadEnd read_output_lines(std::unique_ptr<ByteSource> source, const LineSink& sink,
                              const LineReadLimits& limits = {});
LineReadEnd read_output_line_views(std::unique_ptr<ByteSource> source, const LineViewSink& sink,
                                   const LineReadLimits& limits = {});

} // namespace vade
