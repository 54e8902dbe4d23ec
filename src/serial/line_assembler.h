// What a console does with the bytes it reads, apart from the reading: cut
// them into text lines, hold lines back into batches so a fast board does not
// flood the page, send an unfinished line once the board falls silent, and
// end the capture when one of its limits is passed. Fed with bytes and times
// only, so every rule is tested without a port or a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace vade {

inline constexpr std::string_view serial_bytes_limit_reached =
    "A captura atingiu 16 MiB. Salve o log e inicie outra sessão.";
inline constexpr std::string_view serial_lines_limit_reached =
    "A captura atingiu o limite de linhas. Salve o log e inicie outra sessão.";
inline constexpr std::string_view serial_line_too_long =
    "Uma linha ultrapassou 64 KiB. Confira a velocidade e a qualidade da captura.";

struct SerialLimits {
    std::size_t total_bytes = 16 * 1024 * 1024;
    std::size_t total_lines = 200'000;
    std::size_t pending_bytes = 64 * 1024;
    std::chrono::milliseconds idle = std::chrono::milliseconds(300);
    std::chrono::milliseconds batch_interval = std::chrono::milliseconds(50);
    std::size_t batch_lines = 256;
};

class SerialLineAssembler {
public:
    using time_point = Clock::time_point;

    explicit SerialLineAssembler(time_point start, SerialLimits limits = {});

    // The bytes of one read. The answer, when there is one, is the sentence
    // the capture ends with.
    std::optional<std::string_view> bytes(std::span<const std::uint8_t> data, time_point now);
    // A read that brought nothing.
    std::optional<std::string_view> quiet(time_point now);
    // The batch for the page, when it is due.
    std::optional<std::vector<std::string>> due_batch(time_point now);
    // At the end: what is left of the batch, with the unfinished line as its
    // last (unless the capture ended for that line's length).
    std::vector<std::string> finish();

    // Pending bytes as one line: trailing CR and LF removed; nothing when
    // that leaves nothing. The pending bytes are emptied.
    static std::optional<std::string> take_partial_line(std::string& pending);

private:
    std::optional<std::string_view> after_lines(time_point now);
    std::optional<std::string_view> flush_if_idle(time_point now);

    SerialLimits limits_;
    std::string pending_;
    std::vector<std::string> batch_;
    std::size_t total_bytes_ = 0;
    std::size_t lines_taken_ = 0;
    std::optional<time_point> last_data_;
    time_point last_batch_;
    bool overlong_ = false;
};

} // namespace vade
