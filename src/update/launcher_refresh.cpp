/*
 * Runs both halves of the launcher handoff. check_and_hand_off runs in the supervised application
 * and polls the journal until it commits the release this process is. If the receipt check then
 * finds the launcher stale, it starts this executable with the refresh argument and returns true
 * so the caller exits. refresh, in the refresh mode, waits for the store lock and runs
 * replace_launcher, then starts the new launcher; on a failure that cannot be retried it reports
 * and restarts the committed release with the defer variable set. The hooks in
 * LauncherRefreshSettings stand in for the clock, sleeper, nonce source, process start and
 * reporting.
 */
#include "update/launcher_refresh.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "update/release_store.h"
#include "update/supervisor.h"
#include "update/update_lab.h"
#include "update/update_worker.h"
#include "vade_config.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;

// The launcher sits where the installer put it, outside the store, and keeps
// the mode a program there has.
constexpr unsigned launcher_mode = 0755;

std::unexpected<UpdateError> fail_with(const char* text) { return std::unexpected(UpdateError::message(text)); }

const Clock& clock_of(const LauncherRefreshSettings& s) { return s.clock ? *s.clock : system_clock(); }
Sleeper& sleeper_of(const LauncherRefreshSettings& s) { return s.sleeper ? *s.sleeper : system_sleeper(); }

// A report hook receives the line without a line feed. Otherwise the line goes to standard error
// with one, flushed at once.
void report(const LauncherRefreshSettings& s, std::string_view prefix, const UpdateError& error) {
    std::string line = std::string(prefix) + error.text;
    if (s.report) {
        s.report(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The spawned process id is discarded; the child is not waited for.
UpdateResult<void> start(const LauncherRefreshSettings& s, const ChildCommand& command) {
    if (s.start) return s.start(command);
    auto pid = spawn_detached(command.program, command.args, command.options);
    if (!pid) return std::unexpected(UpdateError::io(pid.error(), command.program.string()));
    return {};
}

UpdateResult<std::string> draw_nonce(const LauncherRefreshSettings& s) {
    return s.nonce ? s.nonce() : random_hex_nonce();
}

UpdateResult<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(UpdateError::io(ec.value(), path.string()));
    return canonical;
}

// What both steps need besides the update folder.
struct Inputs {
    // Taken from the install record; the uninstaller path is checked there but not kept.
    fs::path launcher;
    // Not canonicalised here; callers compare canonical forms.
    fs::path running;
    fs::path receipts;
    TrustKey key;
};

// A supplied InstallLocationSource replaces the file in the update folder. Both install paths must
// already exist as regular files, or gathering fails.
UpdateResult<Inputs> gather_inputs(const LauncherRefreshSettings& s, const fs::path& update_dir) {
    Inputs in;
    InstallLocationFile recorded(update_dir / install_location_file_name);
    const InstallLocationSource& source = s.install_location ? *s.install_location : recorded;
    auto paths = install_location(source);
    if (!paths) return fail(std::move(paths));
    in.launcher = std::move(paths->launcher);
    if (s.running) {
        in.running = *s.running;
    } else {
        auto self = running_executable();
        if (!self) return std::unexpected(UpdateError::io(self.error(), "running executable"));
        in.running = std::move(*self);
    }
    in.receipts = update_dir / receipts_folder_name;
    auto key = load_trust_key(s.trust_key_text);
    if (!key) return fail(std::move(key));
    in.key = *key;
    return in;
}

// Polls until the journal commits the release we run; true once the stale
// launcher has been handed to a refresh process.
UpdateResult<bool> check_and_hand_off(const LauncherRefreshSettings& s) {
    if (!s.update_dir) return fail_with(missing_update_dir_text);
    // The root variable must be set and must name, after canonicalisation, the same folder as the
    // store under the update directory.
    const Environment env = s.environment ? s.environment : process_environment();
    auto managed = env(root_variable);
    if (!managed) return fail_with(not_managed_release_text);
    auto managed_root = canonical_path(*managed);
    if (!managed_root) return fail(std::move(managed_root));
    auto store_root = canonical_path(*s.update_dir / store_folder_name);
    if (!store_root) return fail(std::move(store_root));
    // Started from some other store (a developer's, a test's): not ours to judge.
    if (*managed_root != *store_root) return false;

    auto in = gather_inputs(s, *s.update_dir);
    if (!in) return fail(std::move(in));
    const Clock& clock = clock_of(s);
    // The deadline starts only after the inputs are gathered. Reaching it while the journal never
    // commits this release yields false, with no report.
    const auto deadline = clock.now() + refresh_step_deadline;
    while (clock.now() < deadline) {
        // The envelope and the journal are read again on every pass, because the commit arrives
        // while this loop waits.
        auto envelope = read_small_file(in->running.parent_path() / release_file_name);
        if (!envelope) return fail(std::move(envelope));
        auto release = verify_signed_release(*envelope, in->key, std::nullopt, s.policy);
        if (!release) return fail(std::move(release));
        auto journal = load_journal(*store_root);
        if (!journal) return fail(std::move(journal));
        const auto& current = journal->state.current;
        if (!current || !same_release_identity(*current, *release)) {
            // The supervisor commits a release only once its ready line came.
            sleeper_of(s).sleep_for(launcher_check_poll);
            continue;
        }
        auto folder = release_directory(*store_root, *release);
        if (!folder) return fail(std::move(folder));
        auto mine = canonical_path(in->running);
        if (!mine) return fail(std::move(mine));
        auto stored = canonical_path(*folder / executable_name);
        if (!stored) return fail(std::move(stored));
        // The stored path is canonicalised as well, so the running file must be the store's own
        // copy and not another file that merely has the same release.
        if (*mine != *stored) return fail_with(running_path_mismatch_text);
        if (auto ok = verify_installed_file(in->running, *release); !ok) return fail(std::move(ok));
        auto launcher = check_launcher_receipt(*release, in->launcher, in->receipts, in->key, s.policy);
        if (!launcher) return fail(std::move(launcher));
        // The launcher is already this release, so there is no handoff and the application keeps
        // running.
        if (launcher->current) return false;

        // With the handshake variables removed, the refresh process does not behave as a
        // supervised child.
        ChildCommand refresh = child_command_without_handshake(in->running);
        refresh.args = {refresh_launcher_argument};
        if (auto started = start(s, refresh); !started) return fail(std::move(started));
        return true;
    }
    return false;
}

// The input is closed at the end of the inner block, before the output is flushed and closed.
// Example: a signed length of 10 copies at most 11 bytes, and the verify that follows refuses any
// copy that is not exactly 10.
UpdateResult<void> copy_release_file(const fs::path& from, const fs::path& to, std::uint64_t length) {
    auto out = NewFile::create(to, launcher_mode);
    if (!out) return std::unexpected(UpdateError::io(out.error(), to.string()));
    {
        auto in = ReadOnlyFile::open(from);
        if (!in) return std::unexpected(UpdateError::io(in.error(), from.string()));
        // One byte past the signed length is enough for the check to refuse it.
        std::uint64_t left = length + 1;
        std::vector<std::uint8_t> chunk(65536);
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
            auto n = in->read(std::span<std::uint8_t>(chunk.data(), want));
            if (!n) return std::unexpected(UpdateError::io(n.error(), from.string()));
            if (*n == 0) break;
            if (auto w = out->write(std::span<const std::uint8_t>(chunk.data(), *n)); !w)
                return std::unexpected(UpdateError::io(w.error(), to.string()));
            left -= *n;
        }
    }
    if (auto flushed = out->flush_and_close(); !flushed)
        return std::unexpected(UpdateError::io(flushed.error(), to.string()));
    return {};
}

// Removes what a pass made under temporary names, however the pass ended.
struct TemporaryFiles {
    fs::path receipt, launcher;
    // Runs after a successful rename too, when the temporary names no longer exist; the remove
    // errors are ignored.
    ~TemporaryFiles() {
        std::error_code ec;
        fs::remove(receipt, ec);
        fs::remove(launcher, ec);
    }
};

// One replacement pass with the store open: false when the launcher is
// already the committed release, true once it has been replaced.
UpdateResult<bool> replace_launcher(const LauncherRefreshSettings& s, const UpdateStore& store, const Inputs& in) {
    // The refresh must run from the committed release's stored executable, and that executable's
    // envelope becomes the receipt.
    auto helper = check_helper_release(store, in.key, in.running);
    if (!helper) return fail(std::move(helper));
    const Release& committed = helper->release;
    auto check = check_launcher_receipt(committed, in.launcher, in.receipts, in.key, s.policy);
    if (!check) return fail(std::move(check));
    if (check->current) return false;

    auto envelope = read_small_file(helper->executable.parent_path() / release_file_name);
    if (!envelope) return fail(std::move(envelope));
    auto stated = verify_signed_release(*envelope, in.key, std::nullopt, s.policy);
    if (!stated) return fail(std::move(stated));
    // The envelope beside the executable must name the same release as the journal, or it would
    // file a receipt for the wrong digest.
    if (!same_release_identity(*stated, committed)) return fail_with(receipt_mismatch_text);

    if (auto l = refuse_linked_update_path(in.receipts); !l) return fail(std::move(l));
    if (auto made = make_private_folder(in.receipts); !made) {
        if (made.error().fault == FileError::Fault::link) return fail_with(linked_path_text);
        // A failure without an OS error code is reported as EIO.
        return std::unexpected(UpdateError::io(made.error().error ? made.error().error : EIO, in.receipts.string()));
    }

    // Named by the committed digest, so once the launcher is replaced, find_launcher_receipt
    // locates this file from the new launcher's hash.
    fs::path receipt = in.receipts / (committed.sha256 + ".json");
    auto receipt_nonce = draw_nonce(s);
    if (!receipt_nonce) return fail(std::move(receipt_nonce));
    // Drawing two separate nonces keeps the two temporary names independent.
    auto launcher_nonce = draw_nonce(s);
    if (!launcher_nonce) return fail(std::move(launcher_nonce));
    // The launcher's own name has no extension here, and neither has its copy.
    TemporaryFiles temporary{in.receipts / ("." + *receipt_nonce + ".tmp"),
                             in.launcher.parent_path() / (".vade-launcher-" + *launcher_nonce)};

    // The receipt is in place before the launcher changes. If the launcher step then fails, this
    // receipt's digest does not match the old launcher, so it is never selected for it.
    if (auto w = write_new_file(temporary.receipt, *envelope, stored_file_mode); !w)
        return std::unexpected(UpdateError::io(w.error(), temporary.receipt.string()));
    if (auto l = refuse_linked_update_path(receipt); !l) return fail(std::move(l));
    if (auto moved = replace_file(temporary.receipt, receipt); !moved) return fail(std::move(moved));

    // The copy goes into the launcher's own folder, so the rename that follows stays within one
    // folder.
    if (auto copied = copy_release_file(helper->executable, temporary.launcher, committed.length); !copied)
        return fail(std::move(copied));
    if (auto ok = verify_installed_file(temporary.launcher, committed); !ok) return fail(std::move(ok));
    // Someone else's launcher (a reinstall, say) is never overwritten.
    auto now = hash_launcher(in.launcher);
    if (!now) return fail(std::move(now));
    // stale_hash was taken by the receipt check at the start of this pass. A different digest now
    // means the file was replaced meanwhile, and it is left alone.
    if (*now != check->stale_hash) return fail_with(launcher_changed_text);
    if (auto moved = replace_file(temporary.launcher, in.launcher); !moved) return fail(std::move(moved));
    return true;
}

UpdateResult<void> refresh(const LauncherRefreshSettings& s) {
    if (!s.update_dir) return fail_with(missing_update_dir_text);
    auto in = gather_inputs(s, *s.update_dir);
    if (!in) return fail(std::move(in));
    const Clock& clock = clock_of(s);
    // One deadline covers both the wait for the lock and the retries of the replacement.
    const auto deadline = clock.now() + refresh_step_deadline;

    // The launcher that supervised the application, and the application,
    // hold the store until they have ended.
    std::optional<UpdateStore> store;
    for (;;) {
        auto opened = open_store(*s.update_dir / store_folder_name);
        if (opened) {
            store.emplace(std::move(*opened));
            break;
        }
        if (!is_retryable_lock_error(opened.error(), deadline, clock)) return fail(std::move(opened));
        sleeper_of(s).sleep_for(refresh_retry_wait);
    }
    // check_helper_release reads the trust key and policy from the store, so they are set before
    // the first pass.
    store->trust_key = in->key;
    store->policy = s.policy;

    for (;;) {
        auto replaced = replace_launcher(s, *store, *in);
        if (replaced) {
            // The store is released before the successor starts, so the successor can open it.
            store.reset();
            if (!*replaced) return {};
            return start(s, child_command_without_handshake(in->launcher));
        }
        // Lock errors retry the whole pass, drawing new nonces and temporary files each time.
        if (is_retryable_lock_error(replaced.error(), deadline, clock)) {
            sleeper_of(s).sleep_for(refresh_retry_wait);
            continue;
        }
        // The committed release runs again as the update lab, with the
        // launcher left stale until a later start tries again.
        report(s, deferred_line_prefix, replaced.error());
        auto helper = check_helper_release(*store, in->key, in->running);
        if (!helper) return fail(std::move(helper));
        store.reset();
        ChildCommand committed = child_command_without_handshake(helper->executable);
        // With this variable present, launcher_check_due returns false in the restarted
        // application, so it does not hand off again in a loop.
        committed.options.set_env.emplace_back(defer_refresh_variable, "1");
        return start(s, committed);
    }
}

} // namespace

// The child gets no arguments and discards its output.
ChildCommand child_command_without_handshake(const fs::path& executable) {
    ChildCommand command;
    command.program = executable;
    command.options.unset_env = {root_variable, health_variable, nonce_variable, version_variable};
    command.options.null_output = true;
    return command;
}

bool is_retryable_lock_error(const UpdateError& error, Clock::time_point deadline, const Clock& clock) {
    // Only I/O errors before the deadline qualify. A would_block kind qualifies whatever its OS
    // code.
    if (clock.now() >= deadline || error.kind != UpdateError::Kind::io) return false;
    if (error.io_kind == UpdateError::IoKind::would_block) return true;
    // The errors that mean "still in use" here, in place of the other
    // system's access denied, sharing violation and lock violation:
    switch (error.os_error) {
    case EAGAIN:  // a lock held elsewhere (EWOULDBLOCK is the same value)
    case EACCES:  // access denied
    case ETXTBSY: // an executable being run is opened for writing
    case EBUSY:   // a file or folder in use by the system
        return true;
    default: return false;
    }
}

// The clock, sleeper, nonce, start and report hooks stay empty, so the system defaults apply.
LauncherRefreshSettings LauncherRefreshSettings::built_in() {
    LauncherRefreshSettings s;
    s.update_dir = production_update_dir();
    s.trust_key_text = config::update_trust_key;
    s.environment = process_environment();
    return s;
}

void run_launcher_refresh(const LauncherRefreshSettings& settings) {
    if (auto done = refresh(settings); !done) report(settings, refresh_line_prefix, done.error());
}

// An error is reported and the application keeps running. Only a completed handoff calls
// exit_application.
void run_launcher_check(const LauncherRefreshSettings& settings, const std::function<void(int)>& exit_application) {
    auto handed_off = check_and_hand_off(settings);
    if (!handed_off) {
        report(settings, handoff_line_prefix, handed_off.error());
        return;
    }
    if (*handed_off) exit_application(0);
}

bool launcher_check_due(UpdateHealth& health, const Environment& env) {
    // The environment is checked before the health mutex is taken, and a deferred process never
    // locks it.
    if (env(defer_refresh_variable)) return false;
    std::lock_guard lock(health.mu);
    return health.handshake.has_value();
}

void run_launcher_refresh_mode() { run_launcher_refresh(LauncherRefreshSettings::built_in()); }

void refresh_launcher_in_background(std::function<void(int)> exit_application) {
    // The exchange lets only the first call in the process spawn the thread; later calls return at
    // once.
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    try {
        std::thread([exit_application = std::move(exit_application)] {
            run_launcher_check(LauncherRefreshSettings::built_in(), exit_application);
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

} // namespace vade::update
