#include "update/supervisor.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/loopback_socket.h"

namespace vade::update {
namespace fs = std::filesystem;
namespace {

UpdateError stop_failed() { return {UpdateError::Kind::stop_failed, "candidate could not be confirmed stopped"}; }

const Clock& clock_of(const UpdateStore& s) { return s.clock ? *s.clock : system_clock(); }
Sleeper& sleeper_of(const UpdateStore& s) { return s.sleeper ? *s.sleeper : system_sleeper(); }

void report(const UpdateStore& store, std::string_view phase) {
    if (store.progress) store.progress(phase, 0, 0);
}

struct Connection {
    int fd;
    ~Connection() { close_socket(fd); }
};

// Ends the child (if still running) and reaps it.
UpdateResult<void> stop_and_reap(ChildProcess& child) {
    auto state = child.try_wait();
    if (!state) return std::unexpected(stop_failed());
    if (!*state) child.kill_group();
    if (!child.wait()) return std::unexpected(stop_failed());
    return {};
}

// Reads one connection to its end (or 256 bytes); nothing when it was
// dropped for silence, an error or the deadline.
std::optional<std::string> read_connection(int fd, const Clock& clock, Clock::time_point deadline) {
    std::string buffer;
    char piece[max_ready_line_bytes];
    while (buffer.size() < max_ready_line_bytes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        auto n = receive_within(fd, std::span(piece, max_ready_line_bytes - buffer.size()),
                                std::min(left, ready_read_wait));
        if (!n) return std::nullopt;
        if (*n == 0) break;
        buffer.append(piece, *n);
    }
    return buffer;
}

// The newest `cap` bytes of the file at `from`, written as a new file at `to`
// (0600); the file at `from` is left as it is.
bool keep_newest_bytes(const fs::path& from, const fs::path& to, std::size_t cap) {
    auto file = ReadOnlyFile::open(from);
    if (!file) return false;
    std::string kept;
    std::array<std::uint8_t, 65536> piece;
    for (;;) {
        auto n = file->read(piece);
        if (!n) return false;
        if (*n == 0) break;
        kept.append(reinterpret_cast<const char*>(piece.data()), *n);
        // Only the end counts; the front is dropped in steps, so each byte is moved about once.
        if (kept.size() > 2 * cap) kept.erase(0, kept.size() - cap);
    }
    if (kept.size() > cap) kept.erase(0, kept.size() - cap);
    auto made = NewFile::create(to, 0600);
    if (!made) return false;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
    return made->write(bytes) && made->flush_and_close();
}

} // namespace

std::optional<fs::path> prepare_output_log(const fs::path& folder) {
    if (!make_private_folder(folder)) return std::nullopt;
    const fs::path current = folder / output_log_name;
    const fs::path previous = folder / previous_output_log_name;
    std::error_code ec;
    auto status = fs::symlink_status(current, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    if (fs::exists(status)) {
        fs::remove(previous, ec);
        if (ec) return std::nullopt;
        // A link at the name is no log of ours: it goes, unread.
        if (fs::is_regular_file(status)) (void)keep_newest_bytes(current, previous, previous_output_log_cap);
        if (!fs::remove(current, ec)) return std::nullopt;
    }
    return current;
}

std::string ready_line(std::string_view nonce, long pid, std::string_view version) {
    return std::string(nonce) + " " + std::to_string(pid) + " " + std::string(version) + "\n";
}

UpdateResult<void> wait_for_ready(UpdateStore& store, ChildProcess& child, int listen_fd, const Release& release,
                                  std::string_view nonce) {
    const Clock& clock = clock_of(store);
    Sleeper& sleeper = sleeper_of(store);
    const auto start = clock.now();
    const auto deadline = start + store.startup_timeout;
    const std::string expected = ready_line(nonce, child.pid(), release.version);
    for (;; sleeper.sleep_for(ready_poll_interval)) {
        if (store.stop.raised()) return std::unexpected(UpdateError::stopped());
        auto now = clock.now();
        if (now >= deadline) {
            UpdateError e{UpdateError::Kind::startup_timeout, "candidate startup timed out"};
            e.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            return std::unexpected(e);
        }
        auto state = child.try_wait();
        if (!state) return std::unexpected(UpdateError::io(state.error(), "candidate"));
        if (*state) return std::unexpected(UpdateError::message(exited_before_ready_text));
        auto accepted = accept_connection(listen_fd);
        if (!accepted) {
            if (accepted.error() == EAGAIN || accepted.error() == EWOULDBLOCK || accepted.error() == EINTR) continue;
            return std::unexpected(UpdateError::io(accepted.error(), "health listener"));
        }
        Connection connection{*accepted};
        auto line = read_connection(connection.fd, clock, deadline);
        if (!line || *line != expected) continue;
        // The line may have been the child's last act.
        auto after = child.try_wait();
        if (!after) return std::unexpected(UpdateError::io(after.error(), "candidate"));
        if (!*after) return {};
    }
}

UpdateResult<ChildProcess> launch_candidate(UpdateStore& store, const Release& release) {
    report(store, "launching");
    auto executable = installed_release_executable(store.root, release, store.trust_key, store.policy);
    if (!executable) return std::unexpected(executable.error());
    auto listener = listen_on_loopback();
    if (!listener) return std::unexpected(UpdateError::io(listener.error(), "health listener"));
    Connection listening{listener->fd}; // closed when the launch ends, however it ends
    auto nonce = random_hex_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    fs::path folder = executable->parent_path();
    if (folder.empty()) return std::unexpected(UpdateError::message(missing_release_directory_text));

    SpawnOptions options;
    options.set_env = {{root_variable, store.root.string()},
                       {health_variable, "127.0.0.1:" + std::to_string(listener->port)},
                       {nonce_variable, *nonce},
                       {version_variable, release.version}};
    options.working_folder = folder;
    options.null_output = true;
    if (!store.output_log_folder.empty())
        options.output_file = prepare_output_log(store.output_log_folder).value_or(fs::path());
    auto child = ChildProcess::spawn(*executable, {}, options);
    if (!child && !options.output_file.empty()) {
        // The kept output is for a look later; it never stops a start.
        options.output_file.clear();
        child = ChildProcess::spawn(*executable, {}, options);
    }
    if (!child) return std::unexpected(map_spawn_error(UpdateError::io(child.error(), executable->string())));

    auto ready = wait_for_ready(store, *child, listener->fd, release, *nonce);
    if (ready) return std::move(*child);
    if (auto stopped = stop_and_reap(*child); !stopped) return std::unexpected(stopped.error());
    return std::unexpected(ready.error());
}

UpdateResult<ActivationOutcome> activate_release(UpdateStore& store, const Release& candidate) {
    State before = store.state;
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
    report(store, "recovering");
    store.state.trial.reset();
    if (auto failed = record_failed_release(store, candidate.sequence); !failed)
        return std::unexpected(failed.error());
    return ActivationOutcome{ActivationOutcome::Kind::rejected, std::nullopt, launched.error()};
}

} // namespace vade::update
