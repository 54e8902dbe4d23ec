/*
 * Starts a firmware restore by an outside tool and follows it to its end. Starting checks that the
 * target still resolves to the confirmed device and that the chosen file is unchanged, makes a
 * private cache folder, spawns the tool and hands a RestoreRun to the job's thread. That thread
 * reads both pipes on reader threads, each line updating the shared state under its lock and
 * sending an event, while it polls the tool until it exits, is cancelled, a reader fails or the
 * deadline passes. It then kills the tool's group, joins the readers, sets the final phase, sends
 * a last event and removes the cache.
 */
#include "iphone/restore_job.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "iphone/line_reader.h"
#include "iphone/output_readers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"

namespace vade {
namespace {

constexpr std::string_view restore_running_message = "Restauração em andamento. Mantenha o cabo conectado.";
constexpr std::string_view restore_completed_message =
    "Processo concluído. Confira a inicialização e a ativação do iPhone.";
constexpr std::string_view restore_cancelled_message =
    "Processo interrompido. O iPhone pode permanecer em Recovery ou DFU.";
constexpr std::string_view restore_failed_message =
    "A ferramenta encerrou com falha. Consulte as mensagens e confira cabo, firmware e assinatura.";

constexpr std::string_view phase_completed = "completed";
constexpr std::string_view phase_cancelled = "cancelled";
constexpr std::string_view phase_failed = "failed";

// Under the state's lock: the event leaves while it is held, so events go
// out in the order of the changes. A poisoned state drops the line and sends nothing.
void handle_restore_line(Guarded<RestoreState>& state, const RestoreEventSink& sink,
                         std::optional<std::string_view> line) {
    auto held = state.lock();
    if (!held) return;
    if (line) apply_restore_line(**held, *line);
    try {
        // The sink runs with the lock held, so a slow sink holds up both readers and the final
        // update.
        if (sink) sink(**held);
    } catch (...) {
        // An event that cannot be sent is lost; the restore goes on.
    }
}

// The file the selection holds is still the one at its path, unchanged.
std::expected<void, std::string> check_ipsw(const IpswSelection& selection) {
    if (!selection.file) return fail(ipsw_unavailable);
    // The open file's own stamp must match the one recorded at selection; when none can be read
    // the file counts as unavailable.
    auto held = selection.file->stamp();
    if (!held) return fail(ipsw_unavailable);
    if (*held != selection.stamp) return fail(restore_ipsw_changed);
    // The tool opens the path: it must still name the file we checked.
    auto named = path_stamp(selection.path);
    if (!named || *named != selection.stamp) return fail(restore_ipsw_changed);
    return {};
}

// What the monitor thread owns: copies and shared parts, never the job.
struct RestoreRun {
    ChildProcess child;
    UniqueFd out, err;
    std::shared_ptr<Guarded<RestoreState>> state;
    CancelFlag cancel;
    // Removed by the monitor as its last step.
    std::filesystem::path cache;
    std::shared_ptr<const IpswSelection> selection;   // keeps the file open to the end
    RestoreEventSink sink;
    RestoreSetup setup;
};

void restore_monitor(RestoreRun run) {
    Clock& clock = *run.setup.clock;
    // Raised when a reader stops short of the end of its stream or a reader thread cannot be
    // started; either way the run ends as failed.
    CancelFlag reader_failed;
    std::optional<ReaderThread> readers[2];
    // Both pipes share one body, so lines from standard output and standard error reach the same
    // state and sink in the order they take the lock.
    auto reader = [state = run.state, sink = run.sink, reader_failed](std::unique_ptr<ByteSource> source) {
        auto end = read_output_line_views(std::move(source),
                                          [&](std::string_view line) { handle_restore_line(*state, sink, line); });
        if (end != LineReadEnd::end_of_stream) reader_failed.raise();
    };
    try {
        // If the second reader cannot be started, the first keeps running and is still joined
        // below.
        readers[0].emplace(std::move(run.out), reader);
        readers[1].emplace(std::move(run.err), reader);
    } catch (...) {
        reader_failed.raise();
    }

    // Passing the deadline ends the polling, and the run is then reported as failed.
    const auto deadline = clock.now() + run.setup.longest;
    bool completed = false;
    for (;;) {
        if (run.cancel.raised() || reader_failed.raised() || clock.now() > deadline) break;
        auto tool = run.child.try_wait();
        // When the tool's status cannot be read, polling ends and completed stays false.
        if (!tool) break;
        if (*tool) {
            // Only an exit status of 0 counts as completed.
            completed = **tool == 0;
            break;
        }
        // The sleeper also wakes on cancel or on a reader's failure, so neither waits out a whole
        // poll period.
        run.setup.sleeper->sleep_for(run.setup.poll, [&] { return run.cancel.raised() || reader_failed.raised(); });
    }
    // The whole group goes, also after a tool that ended by itself: what it
    // left running would hold the pipes and keep the readers waiting.
    run.child.kill_group();
    (void)run.child.wait();
    // Each reader gets reader_grace after the group has gone; past that its source gives up.
    for (auto& r : readers)
        if (r) r->join_within(run.setup.reader_grace);
    // A tool that exited 0 still fails when a reader hit a limit or an error, since its output was
    // cut short.
    completed = completed && !reader_failed.raised();

    if (auto held = run.state->lock()) {
        RestoreState& s = **held;
        // Completion is tested first: a cancel raised after a clean exit still reports completed.
        if (completed) {
            s.phase = phase_completed;
            s.message = restore_completed_message;
        } else if (run.cancel.raised()) {
            s.phase = phase_cancelled;
            s.message = restore_cancelled_message;
        } else {
            s.phase = phase_failed;
            s.message = restore_failed_message;
        }
    }
    // No line: this only sends the final state as an event.
    handle_restore_line(*run.state, run.sink, std::nullopt);
    std::error_code ignored;
    // The cache goes last, once the tool and both readers are gone.
    std::filesystem::remove_all(run.cache, ignored);
}

} // namespace

// Same fields as restore_state_json, but with key order kept for events; percent is null until
// some line has carried one.
ordered_json restore_event_json(const RestoreState& s) {
    ordered_json out;
    out["owner"] = s.owner;
    out["session_id"] = s.session_id;
    out["target"] = s.target;
    out["phase"] = s.phase;
    out["percent"] = s.percent ? ordered_json(*s.percent) : ordered_json(nullptr);
    out["lines"] = s.lines;
    out["message"] = s.message;
    return out;
}

json restore_state_json(const RestoreState& s) {
    return json{{"owner", s.owner},
                {"session_id", s.session_id},
                {"target", s.target},
                {"phase", s.phase},
                {"percent", s.percent ? json(*s.percent) : json(nullptr)},
                {"lines", s.lines},
                {"message", s.message}};
}

// Takes the last whitespace-separated word before the first '%'. "Extracting 42.6% done" gives
// "42.6", rounded to 43; "(12%)" gives "(12", which does not parse. Values outside 0 to 100 are
// refused.
std::optional<std::uint8_t> line_percent(std::string_view line) {
    auto sign = line.find('%');
    if (sign == std::string_view::npos) return std::nullopt;
    auto words = split_white_space(line.substr(0, sign));
    if (words.empty()) return std::nullopt;
    std::string_view word = words.back();
    // A leading '+' is dropped because from_chars does not accept one, except before '-', so "+-3"
    // stays unparsable.
    if (word.starts_with('+') && !word.substr(1).starts_with('-')) word.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    if (!(value >= 0.0 && value <= 100.0)) return std::nullopt;   // NaN fails here too
    return static_cast<std::uint8_t>(std::round(value));
}

void apply_restore_line(RestoreState& state, std::string_view line) {
    // The line is cut to restore_line_chars characters first, so a '%' past the cut is not seen.
    std::string kept = first_chars(line, restore_line_chars);
    if (auto p = line_percent(kept)) state.percent = p;
    state.lines.push_back(std::move(kept));
    // Only the last restore_lines_kept lines are kept; the oldest goes from the front.
    if (state.lines.size() > restore_lines_kept) state.lines.erase(state.lines.begin());
}

std::vector<std::string> restore_arguments(std::string_view ecid, const std::filesystem::path& cache, bool erase,
                                           const std::filesystem::path& ipsw) {
    // Paths pass through utf8_lossy; the firmware path is always the last argument.
    std::vector<std::string> args{"-i", "0x" + std::string(ecid), "-y", "-C", utf8_lossy(cache.string())};
    if (erase) args.push_back("-e");
    args.push_back(utf8_lossy(ipsw.string()));
    return args;
}

RestoreSetup default_restore_setup() { return RestoreSetup{.clock = &system_clock(), .sleeper = &system_sleeper()}; }

std::expected<std::shared_ptr<RestoreJob>, std::string> restore_start(const RestoreSetup& setup,
                                                                      const OutsideTools& tools,
                                                                      RestoreRequest request, RestoreEventSink sink) {
    // The target is resolved again now and must equal what was confirmed, otherwise
    // restore_target_moved.
    auto now = resolve_restore_target(tools, request.target);
    if (!now) return std::unexpected(now.error());
    if (*now != request.confirmed) return fail(restore_target_moved);
    if (!request.selection) return fail(ipsw_unavailable);
    const IpswSelection& selection = *request.selection;
    // Checked early, before a cache folder or process exists.
    if (auto ok = check_ipsw(selection); !ok) return std::unexpected(ok.error());
    if (!request.tool) return fail(restore_tool_missing);

    const std::string session_id = new_id();
    // One folder per session, named by its new id under the workspace's cache folders.
    const std::filesystem::path cache = request.workspace_dir / restore_cache_folders / session_id;
    if (!make_private_folder(cache)) return fail(restore_cache_failed);
    auto drop_cache = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(cache, ignored);
    };
    // Once more right before the tool opens the path: the moment that counts.
    if (auto ok = check_ipsw(selection); !ok) {
        drop_cache();
        return std::unexpected(ok.error());
    }
    auto child = ChildProcess::spawn(*request.tool, restore_arguments(now->ecid, cache, request.erase, selection.path));
    if (!child) {
        drop_cache();
        return fail(restore_start_failed);
    }
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    // The monitor needs both pipes; without them the tool is killed and reaped before failing.
    if (!out || !err) {
        child->kill_group();
        (void)child->wait();
        drop_cache();
        return fail(restore_output_unavailable);
    }

    RestoreState first{request.owner, session_id, request.target.serial, std::string(restore_phase_running), {},
                       std::string(restore_running_message), std::nullopt};
    auto job = std::make_shared<RestoreJob>(request.owner, session_id, std::move(first));
    // The job's state and cancel flag are shared with the run, so a stop and the replies act on
    // what the monitor sees.
    RestoreRun run{std::move(*child), std::move(out), std::move(err), job->state, job->cancel, cache,
                   std::move(request.selection), std::move(sink), setup};
    try {
        // The monitor runs as the job's thread and owns the run, including the child, from here
        // on.
        job->start([run = std::move(run)]() mutable { restore_monitor(std::move(run)); });
    } catch (...) {
        drop_cache();   // the tool's group dies with `run`
        return fail(restore_start_failed);
    }
    return job;
}

void stop_restore(RestoreJob& job) { job.stop(); }

} // namespace vade
