// A live system log of an iPhone in normal mode: `idevicesyslog -u <udid>`
// runs for at most 15 minutes while its lines go to the page in
// `workspace-syslog` events, at most one per poll. The capture is shared
// between its slot and the operations working on it; the last release stops
// it and waits for its monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_session.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

using SyslogCapture = BackgroundSession<>;

inline constexpr std::string_view syslog_event_name = "workspace-syslog";

inline constexpr std::string_view syslog_needs_normal_mode = "Syslog exige um iPhone em modo normal.";
inline constexpr std::string_view syslog_tool_missing = "idevicesyslog não encontrado.";
inline constexpr std::string_view syslog_start_failed = "Não foi possível iniciar o syslog.";
inline constexpr std::string_view syslog_output_unavailable = "Saída do syslog indisponível.";

inline constexpr std::uint64_t syslog_line_cap = 10'000;
inline constexpr std::uint64_t syslog_byte_cap = 16'777'216;   // each line counts its bytes plus 1
inline constexpr std::size_t syslog_stderr_cap = 65'536;
inline constexpr std::size_t syslog_stderr_shown = 2'000;      // characters

struct SyslogEvent;

// The lines of one event, kept as they will be sent: the JSON strings of the
// event's `lines` array, comma-separated, in one buffer with room left for
// the rest of the event. A flood's 16 MiB is then held once, not once as
// lines, again as a JSON tree and again as its text.
class SyslogLines {
public:
    class iterator;

    void push(std::string_view line);
    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    // The lines as text again (tests and the rare reader of an event).
    iterator begin() const;
    iterator end() const;

private:
    friend std::string syslog_event_text(SyslogEvent event);
    std::string json_;                  // "a","b",...
    std::vector<std::size_t> starts_;   // where each line's JSON string starts in json_
};

class SyslogLines::iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    iterator(const SyslogLines* lines, std::size_t at) : lines_(lines), at_(at) {}
    std::string operator*() const;
    iterator& operator++() {
        ++at_;
        return *this;
    }
    iterator operator++(int) {
        iterator was = *this;
        ++at_;
        return was;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

private:
    const SyslogLines* lines_;
    std::size_t at_;
};

struct SyslogEvent {
    std::string owner;
    std::string session_id;
    std::string target;
    SyslogLines lines;      // those read since the previous event
    bool running = true;
    std::string message;    // empty while running
};

// The event's JSON text, members in the order the page reads them. Takes the
// event: its lines' buffer becomes the text.
std::string syslog_event_text(SyslogEvent event);

using SyslogEventSink = std::function<void(SyslogEvent)>;

// Why a capture ended, in the order the monitor checks them.
enum class SyslogEnd { stopped, limit, deadline, query_failed, tool_failed, tool_finished };

std::string_view syslog_end_message(SyslogEnd end);

// The last event's message: the end's sentence, and when standard error
// holds more than white space, a line feed and its first 2,000 characters.
std::string syslog_final_message(SyslogEnd end, std::string_view stderr_text);

// The decisions of one capture, fed with lines, reader failures, times and
// the tool's state; the monitor thread only pumps them. Lines may arrive from
// the reader thread while the monitor asks.
class SyslogCaptureLogic {
public:
    explicit SyslogCaptureLogic(Clock::time_point deadline) : deadline_(deadline) {}

    // The line sink: counts the line and keeps it, or past a cap drops it and
    // raises the limit (the counters never go down, so every later line is dropped).
    void on_line(std::string_view line);
    // The output reader ended in failure.
    void on_reader_failed();

    // One monitor pass. `tool` is the tool's state asked without waiting:
    // still running (nothing), its exit code, or a failed query. Nothing
    // means go on.
    std::optional<SyslogEnd> pass(Clock::time_point now, bool stop_raised,
                                  const std::expected<std::optional<std::int32_t>, int>& tool) const;

    // Moves out the lines kept since the last call.
    SyslogLines take_lines();

private:
    const Clock::time_point deadline_;
    std::mutex mu_;
    SyslogLines lines_;
    std::uint64_t line_count_ = 0;
    std::uint64_t byte_count_ = 0;
    std::atomic<bool> limit_{false};
};

// What a capture needs from outside; tests shorten the times.
struct SyslogSetup {
    Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds poll{100};
    std::chrono::seconds longest{900};
    std::chrono::milliseconds reader_grace{5000};
};

SyslogSetup default_syslog_setup();

// Checks the target, starts the tool found at `tool` (nothing: not found)
// and its monitor, and gives back the running capture.
std::expected<std::shared_ptr<SyslogCapture>, std::string> syslog_start(
    const SyslogSetup& setup, const OutsideTools& tools, const Target& target,
    const std::optional<std::filesystem::path>& tool, std::string owner, SyslogEventSink sink);

// Raises the capture's flag and returns once its last event has gone out.
void stop_capture(SyslogCapture& capture);

} // namespace vade
