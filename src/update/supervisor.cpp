/*
 * Starts a stored release as a child process and decides from a loopback handshake whether it came
 * up. launch_candidate resolves the verified executable, opens a loopback listener and draws a
 * nonce. It can route the child's output through a pipe to an OutputLog reader, spawns the child
 * and hands it to wait_for_ready. If the wait fails, the child is stopped and reaped.
 * wait_for_ready polls the listener until one connection carries exactly ready_line for the
 * child's pid and the release version. activate_release commits the candidate to the journal as
 * trial before the launch, then as current on success or as failed otherwise.
 */
#include "update/supervisor.h"

#include <cerrno>
#include <string>

#include "platform/loopback_socket.h"

namespace vade::update {
namespace fs = std::filesystem;
namespace {

// Both failure paths of stop_and_reap return this error. activate_release returns stop_failed
// without touching the committed trial.
UpdateError stop_failed() { return {UpdateError::Kind::stop_failed, "candidate could not be confirmed stopped"}; }

// A store with no clock or sleeper set uses the system ones.
const Clock& clock_of(const UpdateStore& s) { return s.clock ? *s.clock : system_clock(); }
Sleeper& sleeper_of(const UpdateStore& s) { return s.sleeper ? *s.sleeper : system_sleeper(); }

// Reports only a phase, with both counts 0; a store with no progress callback reports nothing.
void report(const UpdateStore& store, std::string_view phase) {
    if (store.progress) store.progress(phase, 0, 0);
}

// Closes its descriptor when it leaves scope, on whichever return path.
struct Connection {
    int fd;
    ~Connection() { close_socket(fd); }
};

// Ends the child (if still running) and reaps it.
UpdateResult<void> stop_and_reap(RunningRelease& child) {
    auto state = child.try_wait();
    if (!state) return std::unexpected(stop_failed());
    // An empty optional means the child is still running, so its whole group is killed. A child
    // that has already exited is only reaped. wait also finishes the output reader.
    if (!*state) child.kill_group();
    if (!child.wait()) return std::unexpected(stop_failed());
    return {};
}

// Reads one connection to its end (or 256 bytes); nothing when it was
// dropped for silence, an error or the deadline.
std::optional<std::string> read_connection(int fd, const Clock& clock, Clock::time_point deadline) {
    std::string buffer;
    // Each receive asks only for the room left in buffer, so piece never has to hold more than 256
    // bytes.
    char piece[max_ready_line_bytes];
    while (buffer.size() < max_ready_line_bytes) {
        // The time left is recomputed on each pass, and each receive waits at most 100 ms. For
        // example, with 250 ms left it waits min(250, 100) = 100 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        auto n = receive_within(fd, std::span(piece, max_ready_line_bytes - buffer.size()),
                                std::min(left, ready_read_wait));
        if (!n) return std::nullopt;
        // Zero bytes means the peer closed, so the line is whatever arrived. Reaching 256 bytes
        // also stops the loop, and a longer sender is cut there.
        if (*n == 0) break;
        buffer.append(piece, *n);
    }
    return buffer;
}

} // namespace

// For example, nonce "ab", pid 42 and version "1.2" give "ab 42 1.2\n".
std::string ready_line(std::string_view nonce, long pid, std::string_view version) {
    return std::string(nonce) + " " + std::to_string(pid) + " " + std::string(version) + "\n";
}

UpdateResult<void> wait_for_ready(UpdateStore& store, RunningRelease& child, int listen_fd, const Release& release,
                                  std::string_view nonce) {
    const Clock& clock = clock_of(store);
    Sleeper& sleeper = sleeper_of(store);
    const auto start = clock.now();
    const auto deadline = start + store.startup_timeout;
    // The expected line includes the nonce and the child's own pid, so a line from another process
    // or an earlier launch cannot match.
    const std::string expected = ready_line(nonce, child.pid(), release.version);
    // The sleep also runs after every continue, so a rejected connection or an empty accept waits
    // 20 ms before the next try.
    for (;; sleeper.sleep_for(ready_poll_interval)) {
        // The stop flag is tested before the deadline on every pass.
        if (store.stop.raised()) return std::unexpected(UpdateError::stopped());
        auto now = clock.now();
        if (now >= deadline) {
            UpdateError e{UpdateError::Kind::startup_timeout, "candidate startup timed out"};
            e.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            return std::unexpected(e);
        }
        auto state = child.try_wait();
        if (!state) return std::unexpected(UpdateError::io(state.error(), "candidate"));
        // A child that has exited, whatever its status, ends the wait.
        if (*state) return std::unexpected(UpdateError::message(exited_before_ready_text));
        auto accepted = accept_connection(listen_fd);
        if (!accepted) {
            // No pending connection, or an interrupted accept, is retried after the poll sleep.
            // Any other accept error ends the wait.
            if (accepted.error() == EAGAIN || accepted.error() == EWOULDBLOCK || accepted.error() == EINTR) continue;
            return std::unexpected(UpdateError::io(accepted.error(), "health listener"));
        }
        Connection connection{*accepted};
        // The read shares the overall deadline, so a slow connection cannot stretch the wait.
        auto line = read_connection(connection.fd, clock, deadline);
        // A wrong, short or dropped line is ignored; only an exact match goes on.
        if (!line || *line != expected) continue;
        // The line may have been the child's last act.
        auto after = child.try_wait();
        if (!after) return std::unexpected(UpdateError::io(after.error(), "candidate"));
        // Ready only if the child is still running after sending. If it has exited, the loop goes
        // round and the next try_wait reports that it exited before becoming ready.
        if (!*after) return {};
    }
}

UpdateResult<RunningRelease> launch_candidate(UpdateStore& store, const Release& release) {
    report(store, "launching");
    // The executable is checked against the trust key and policy before any socket is opened.
    auto executable = installed_release_executable(store.root, release, store.trust_key, store.policy);
    if (!executable) return std::unexpected(executable.error());
    auto listener = listen_on_loopback();
    if (!listener) return std::unexpected(UpdateError::io(listener.error(), "health listener"));
    Connection listening{listener->fd}; // closed when the launch ends, however it ends
    auto nonce = random_hex_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    fs::path folder = executable->parent_path();
    // A path with no parent cannot give the child a working folder, so it is refused before
    // spawning.
    if (folder.empty()) return std::unexpected(UpdateError::message(missing_release_directory_text));

    SpawnOptions options;
    // These tell the child the store root, the loopback address with the listener's port, the
    // nonce, and the version it must echo.
    options.set_env = {{root_variable, store.root.string()},
                       {health_variable, "127.0.0.1:" + std::to_string(listener->port)},
                       {nonce_variable, *nonce},
                       {version_variable, release.version}};
    options.working_folder = folder;
    options.null_output = true;
    // The pipe and its reader come before the child, so that a release is
    // never started with output nobody reads; the kept output never stops a
    // start. An unusable folder still has its reader, which drops.
    OutputLog output;
    UniqueFd output_end;
    if (!store.output_log_folder.empty()) {
        if (auto pipe = make_pipe()) {
            // An unusable log folder gives an empty path, yet the reader still starts and drains
            // the pipe.
            fs::path log = prepare_output_log(store.output_log_folder).value_or(fs::path());
            if (auto reader = OutputLog::start(std::move((*pipe)[0]), std::move(log))) {
                output = std::move(*reader);
                output_end = std::move((*pipe)[1]);
                options.output_fd = output_end.get();
            }
        }
    }
    auto spawned = ChildProcess::spawn(*executable, {}, options);
    // The child holds its own copy: the pipe ends with the release.
    output_end.reset();
    if (!spawned) return std::unexpected(map_spawn_error(UpdateError::io(spawned.error(), executable->string())));
    RunningRelease child(std::move(*spawned), std::move(output));

    auto ready = wait_for_ready(store, child, listener->fd, release, *nonce);
    // Only a ready child is returned. Otherwise a failure to stop it takes precedence over the
    // launch error.
    if (ready) return std::move(child);
    if (auto stopped = stop_and_reap(child); !stopped) return std::unexpected(stopped.error());
    return std::unexpected(ready.error());
}

UpdateResult<ActivationOutcome> activate_release(UpdateStore& store, const Release& candidate) {
    State before = store.state;
    // The trial is committed before the launch, so an interrupted activation leaves a trial that
    // the next run lists as failed.
    store.state.trial = candidate;
    if (auto committed = commit_journal(store); !committed) {
        store.state = before; // the journal on disk still says this
        return std::unexpected(committed.error());
    }
    auto launched = launch_candidate(store, candidate);
    if (launched) {
        State on_trial = store.state;
        store.state.current = candidate;
        store.state.trial.reset();
        if (auto committed = commit_journal(store); !committed) {
            // The in-memory state returns to trial to match the disk, and the candidate is
            // stopped.
            store.state = on_trial;
            if (auto stopped = stop_and_reap(*launched); !stopped) return std::unexpected(stopped.error());
            return std::unexpected(committed.error());
        }
        report(store, "ready");
        return ActivationOutcome{ActivationOutcome::Kind::ready, std::move(*launched), std::nullopt};
    }
    if (launched.error().kind == UpdateError::Kind::stop_failed) return std::unexpected(launched.error());
    if (launched.error().kind == UpdateError::Kind::stopped) {
        // Ending the process says nothing of the release: off trial, not
        // failed, so the next start tries it again.
        store.state.trial.reset();
        if (auto committed = commit_journal(store); !committed) return std::unexpected(committed.error());
        return std::unexpected(launched.error());
    }
    // Any other launch failure rejects the release. The trial is cleared in memory before
    // record_failed_release gets the store, and the rejection is a success value that carries the
    // error.
    report(store, "recovering");
    store.state.trial.reset();
    if (auto failed = record_failed_release(store, candidate.sequence); !failed)
        return std::unexpected(failed.error());
    return ActivationOutcome{ActivationOutcome::Kind::rejected, std::nullopt, launched.error()};
}

} // namespace vade::update
