/*
 * Turns raw reads into text lines. bytes() appends to pending_, moves each complete LF-ended line
 * into batch_ and checks the byte, line and pending-length limits; quiet() and the end of bytes()
 * send an unfinished line once the board has been silent for the idle time; due_batch() hands
 * batch_ over by age or size; finish() drains the rest. A non-empty answer from bytes() or quiet()
 * is the closing sentence, after which the caller stops feeding and calls finish(). total_bytes_
 * and lines_taken_ only grow.
 */
#include "serial/line_assembler.h"

#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vade {
namespace {

// The ASCII test is tried first because it is the cheaper one; only text that is not valid UTF-8
// goes through utf8_lossy.
std::string as_text(std::string_view bytes) {
    return is_all_ascii(bytes) || valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

} // namespace

SerialLineAssembler::SerialLineAssembler(time_point start, SerialLimits limits)
    : limits_(limits), last_batch_(start) {}

std::optional<std::string_view> SerialLineAssembler::bytes(std::span<const std::uint8_t> data, time_point now) {
    total_bytes_ += data.size();
    // The count is raised before anything is kept, so the read that passes the limit is dropped
    // whole: with 10 bytes left under the limit, a 20-byte read ends the capture and none of its
    // bytes become lines.
    if (total_bytes_ > limits_.total_bytes) return serial_bytes_limit_reached;
    const std::size_t scan_from = pending_.size();
    pending_.append(reinterpret_cast<const char*>(data.data()), data.size());
    last_data_ = now;

    // Only the new bytes can hold a line feed: the old ones were searched.
    std::size_t start = 0;
    const char* base = pending_.data();
    const char* from = base + scan_from;
    const char* end = base + pending_.size();
    // Finding the last LF first lets one validity check cover every complete line in this read,
    // instead of one check per line.
    const void* last_lf = memrchr(from, '\n', static_cast<std::size_t>(end - from));
    if (!last_lf) return after_lines(now);
    // Lines are cut at LF, which never sits inside a UTF-8 sequence, so
    // complete lines that are well-formed together are well-formed each.
    const std::string_view complete(base, static_cast<std::size_t>(static_cast<const char*>(last_lf) - base));
    const bool clean = is_all_ascii(complete) || valid_utf8(complete);
    while (const void* hit = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
        const char* lf = static_cast<const char*>(hit);
        std::size_t len = static_cast<std::size_t>(lf - (base + start));
        // Only one CR just before the LF is removed, so "ok\r\n" and "ok\n" both give "ok".
        if (len > 0 && base[start + len - 1] == '\r') --len;
        // Checked before each line is taken, so the lines already taken stay in the batch, and the
        // erase keeps pending_ at the first untaken byte.
        if (lines_taken_ >= limits_.total_lines) {
            pending_.erase(0, start);
            return serial_lines_limit_reached;
        }
        const std::string_view line(base + start, len);
        batch_.push_back(clean ? std::string(line) : as_text(line));
        ++lines_taken_;
        start = static_cast<std::size_t>(lf - base) + 1;
        from = lf + 1;
    }
    // What remains is the partial line after the last LF, searched again only from its end on the
    // next read.
    pending_.erase(0, start);
    return after_lines(now);
}

std::optional<std::string_view> SerialLineAssembler::after_lines(time_point now) {
    if (pending_.size() > limits_.pending_bytes) {
        // Set so that finish() drops the overlong text instead of sending it as a line.
        overlong_ = true;
        return serial_line_too_long;
    }
    return flush_if_idle(now);
}

std::optional<std::string_view> SerialLineAssembler::quiet(time_point now) { return flush_if_idle(now); }

std::optional<std::string_view> SerialLineAssembler::flush_if_idle(time_point now) {
    // Idle time counts from the last data. Clearing last_data_ makes one silence flush only once:
    // with data at 0 ms and a 300 ms idle, a quiet read at 250 ms does nothing, one at 300 ms
    // sends the partial line, and later ones do nothing.
    if (!last_data_ || now - *last_data_ < limits_.idle) return std::nullopt;
    last_data_.reset();
    if (pending_.empty()) return std::nullopt;
    if (lines_taken_ >= limits_.total_lines) return serial_lines_limit_reached;
    if (auto line = take_partial_line(pending_)) {
        batch_.push_back(std::move(*line));
        ++lines_taken_;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> SerialLineAssembler::due_batch(time_point now) {
    if (batch_.empty()) return std::nullopt;
    // Due when batch_interval has passed since the last batch or batch_lines are waiting: with the
    // defaults, 10 lines at 20 ms wait, and the same 10 lines are given at 50 ms.
    if (now - last_batch_ < limits_.batch_interval && batch_.size() < limits_.batch_lines) return std::nullopt;
    last_batch_ = now;
    return std::exchange(batch_, {});
}

std::vector<std::string> SerialLineAssembler::finish() {
    if (overlong_) {
        pending_.clear();
    } else if (lines_taken_ < limits_.total_lines) {
        if (auto line = take_partial_line(pending_)) {
            batch_.push_back(std::move(*line));
            ++lines_taken_;
        }
    }
    return std::exchange(batch_, {});
}

std::optional<std::string> SerialLineAssembler::take_partial_line(std::string& pending) {
    std::string_view view(pending);
    while (!view.empty() && (view.back() == '\r' || view.back() == '\n')) view.remove_suffix(1);
    std::optional<std::string> line;
    if (!view.empty()) line = as_text(view);
    pending.clear();
    return line;
}

} // namespace vade
