/*
 * Runs idevicesyslog for one normal-mode iPhone and streams its lines to the page. syslog_start
 * checks the target, spawns the tool and moves its pipes, with copies of the capture's identity,
 * into a monitor thread. Two reader threads run under the monitor: one feeds standard output lines
 * into SyslogCaptureLogic, which counts them against the caps, and one fills a capped standard
 * error string. Each poll, the monitor asks the logic whether to end, then sends the lines
 * gathered since the last event. At the end it kills the tool's group, joins the readers within a
 * grace and sends a last event with the end's message. Lines are stored already JSON-encoded in
 * SyslogLines, so the event text is built around that one buffer.
 */
#include "iphone/syslog_capture.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/white_space.h"
#include "iphone/iphone_list.h"
#include "iphone/line_reader.h"
#include "iphone/output_readers.h"
#include "platform/process.h"
#include "platform/random.h"

namespace vade {
namespace {

constexpr std::string_view syslog_stopped = "Captura encerrada.";
constexpr std::string_view syslog_limit =
    "Captura encerrada no limite de 10.000 linhas ou 16 MiB. Exporte o registro antes de iniciar outra captura.";
constexpr std::string_view syslog_deadline = "Captura encerrada após 15 minutos.";
constexpr std::string_view syslog_interrupted = "A captura foi interrompida.";
constexpr std::string_view syslog_tool_failed =
    "A ferramenta encerrou a captura com falha. Confira cabo, desbloqueio e confiança.";
constexpr std::string_view syslog_tool_finished = "O iPhone encerrou a captura.";

// What the monitor thread owns: copies, never the capture itself.
struct SyslogRun {
    ChildProcess child;
    UniqueFd out, err;
    std::string owner, session_id, target;
    CancelFlag stop;
    SyslogEventSink sink;
    SyslogSetup setup;
};

// Every call takes the lines gathered so far. A running event with no lines is skipped, but the
// final event always goes, even with none.
void emit(const SyslogRun& run, SyslogCaptureLogic& logic, bool running, std::string message) {
    SyslogEvent event{run.owner, run.session_id, run.target, logic.take_lines(), running, std::move(message)};
    if (running && event.lines.empty()) return;
    try {
        if (run.sink) run.sink(std::move(event));
    } catch (...) {
        // An event that cannot be sent is lost; the capture goes on.
    }
}

void syslog_monitor(SyslogRun run) {
    Clock& clock = *run.setup.clock;
    // The logic and the error text are shared pointers captured by the reader lambdas, so a reader
    // still running after the grace keeps them alive. The deadline is fixed once, when the monitor
    // starts.
    auto logic = std::make_shared<SyslogCaptureLogic>(clock.now() + run.setup.longest);
    auto stderr_text = std::make_shared<std::string>();
    std::optional<ReaderThread> out_reader, err_reader;
    try {
        out_reader.emplace(std::move(run.out), [logic](std::unique_ptr<ByteSource> source) {
            auto end = read_output_line_views(std::move(source), [&](std::string_view line) { logic->on_line(line); });
            // Any end other than a clean end of stream counts as a reader failure and ends the
            // capture at its limit.
            if (end != LineReadEnd::end_of_stream) logic->on_reader_failed();
        });
        err_reader.emplace(std::move(run.err), [stderr_text](std::unique_ptr<ByteSource> source) {
            *stderr_text = read_capped_text(*source, syslog_stderr_cap);
        });
    } catch (...) {
        logic->on_reader_failed();   // a reader that cannot start ends the capture at its limit
    }

    SyslogEnd end{};
    for (;;) {
        auto tool = run.child.try_wait();
        if (auto ended = logic->pass(clock.now(), run.stop.raised(), tool)) {
            end = *ended;
            break;
        }
        // This runs only after a pass that did not end, so the lines read during the last interval
        // go out with the final event.
        emit(run, *logic, true, {});
        // The sleep is cut short once the stop flag is raised, so a stop is seen without waiting
        // out the poll.
        run.setup.sleeper->sleep_for(run.setup.poll, [&] { return run.stop.raised(); });
    }
    // The whole group goes, also after a tool that ended by itself: what it
    // left running would hold the pipes and keep the readers waiting.
    run.child.kill_group();
    (void)run.child.wait();
    if (out_reader) out_reader->join_within(run.setup.reader_grace);
    if (err_reader) err_reader->join_within(run.setup.reader_grace);
    // The message is built after the error reader has been joined, so any standard error it
    // gathered within the grace is included.
    emit(run, *logic, false, syslog_final_message(end, *stderr_text));
}

} // namespace

// Room kept free after the lines for the rest of the event (its members
// before and after `lines`), so that the text is made in place.
constexpr std::size_t event_room = 16384;

// The extra 3 covers the comma and the string's two quotes. Growth is at least half the current
// capacity, so repeated pushes reallocate rarely: with a capacity of 100000 and 100100 needed, the
// reserve is 150000.
void SyslogLines::push(std::string_view line) {
    const std::size_t needed = json_.size() + line.size() + 3 + event_room;
    if (needed > json_.capacity()) json_.reserve(std::max(needed, json_.capacity() + json_.capacity() / 2));
    if (!starts_.empty()) json_ += ',';
    // Each start is recorded after the comma, so it points at the line's opening quote.
    starts_.push_back(json_.size());
    append_json_string(json_, line);
}

SyslogLines::iterator SyslogLines::begin() const { return iterator(this, 0); }
SyslogLines::iterator SyslogLines::end() const { return iterator(this, starts_.size()); }

std::string SyslogLines::iterator::operator*() const {
    const std::size_t from = lines_->starts_[at_];
    // A line ends one byte before the next line's start, where the comma is. The last line runs to
    // the end of the buffer.
    const std::size_t to = at_ + 1 < lines_->starts_.size() ? lines_->starts_[at_ + 1] - 1 : lines_->json_.size();
    auto text = parse_json(std::string_view(lines_->json_).substr(from, to - from));
    // A slice that does not parse back to a string reads as an empty line.
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

std::string syslog_event_text(SyslogEvent event) {
    std::string head = "{\"owner\":";
    append_json_string(head, event.owner);
    head += ",\"session_id\":";
    append_json_string(head, event.session_id);
    head += ",\"target\":";
    append_json_string(head, event.target);
    head += ",\"lines\":[";
    // An event with no lines has an empty buffer, which gives "lines":[].
    std::string text = std::move(event.lines.json_);
    text.insert(0, head);   // in place: the lines left room for it
    text += "],\"running\":";
    text += event.running ? "true" : "false";
    text += ",\"message\":";
    append_json_string(text, event.message);
    text += '}';
    return text;
}

std::string_view syslog_end_message(SyslogEnd end) {
    switch (end) {
    case SyslogEnd::stopped: return syslog_stopped;
    case SyslogEnd::limit: return syslog_limit;
    case SyslogEnd::deadline: return syslog_deadline;
    case SyslogEnd::query_failed: return syslog_interrupted;
    case SyslogEnd::tool_failed: return syslog_tool_failed;
    case SyslogEnd::tool_finished: return syslog_tool_finished;
    }
    // Only reached for a value outside the listed ends.
    return syslog_interrupted;
}

std::string syslog_final_message(SyslogEnd end, std::string_view stderr_text) {
    std::string message(syslog_end_message(end));
    // The emptiness test trims the text, but the part shown is cut from the untrimmed text.
    if (!trim_white_space(stderr_text).empty()) {
        message += '\n';
        message += first_chars(stderr_text, syslog_stderr_shown);
    }
    return message;
}

void SyslogCaptureLogic::on_line(std::string_view line) {
    std::lock_guard lock(mu_);
    // Dropped lines are counted too; the +1 stands for the line feed. With the caps, the 10,001st
    // line raises the limit, as does any line that takes the byte count past 16 MiB.
    byte_count_ += line.size() + 1;
    line_count_ += 1;
    if (line_count_ > syslog_line_cap || byte_count_ > syslog_byte_cap) {
        limit_.store(true);
        return;
    }
    lines_.push(line);
}

// The flag is atomic, so pass reads it without taking the mutex that on_line holds.
void SyslogCaptureLogic::on_reader_failed() { limit_.store(true); }

std::optional<SyslogEnd> SyslogCaptureLogic::pass(Clock::time_point now, bool stop_raised,
                                                  const std::expected<std::optional<std::int32_t>, int>& tool) const {
    // The checks run in this order, so a raised stop is reported as stopped even when a cap or the
    // deadline was also reached.
    if (stop_raised) return SyslogEnd::stopped;
    if (limit_.load()) return SyslogEnd::limit;
    if (now >= deadline_) return SyslogEnd::deadline;
    if (!tool) return SyslogEnd::query_failed;
    if (*tool) return **tool == 0 ? SyslogEnd::tool_finished : SyslogEnd::tool_failed;
    return std::nullopt;
}

SyslogLines SyslogCaptureLogic::take_lines() {
    std::lock_guard lock(mu_);
    // The logic is left with an empty buffer, so each line goes out in exactly one event.
    return std::exchange(lines_, {});
}

SyslogSetup default_syslog_setup() { return SyslogSetup{.clock = &system_clock(), .sleeper = &system_sleeper()}; }

std::expected<std::shared_ptr<SyslogCapture>, std::string> syslog_start(
    const SyslogSetup& setup, const OutsideTools& tools, const Target& target,
    const std::optional<std::filesystem::path>& tool, std::string owner, SyslogEventSink sink) {
    if (auto ok = require_selected_iphone(tools, target); !ok) return std::unexpected(ok.error());
    // The selection is checked before the mode, and the mode before the tool's presence, so a
    // missing tool is reported only for a valid normal-mode phone.
    if (target.transport != Transport::iphone) return std::unexpected(std::string(syslog_needs_normal_mode));
    if (!tool) return std::unexpected(std::string(syslog_tool_missing));
    const std::vector<std::string> args{"-u", target.serial};
    auto child = ChildProcess::spawn(*tool, args);
    if (!child) return std::unexpected(std::string(syslog_start_failed));
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    // Both streams are needed: the monitor reads lines from one and the final message's detail
    // from the other.
    if (!out || !err) return std::unexpected(std::string(syslog_output_unavailable));

    auto capture = std::make_shared<SyslogCapture>(std::move(owner), new_id());
    SyslogRun run{std::move(*child), std::move(out), std::move(err), capture->owner, capture->id, target.serial,
                  capture->cancel, std::move(sink), setup};
    try {
        capture->start([run = std::move(run)]() mutable { syslog_monitor(std::move(run)); });
    } catch (...) {
        return std::unexpected(std::string(syslog_start_failed));   // the tool's group dies with `run`
    }
    return capture;
}

void stop_capture(SyslogCapture& capture) { capture.stop(); }

} // namespace vade
