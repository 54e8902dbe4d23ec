#include "update/update_worker.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/dirs.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/url.h"
#include "update/feed_decision.h"
#include "update/launcher_receipt.h"
#include "update/release_transport.h"
#include "update/supervisor.h"
#include "update/update_feed.h"
#include "vade_config.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;

UpdateResult<void> check_origin(const std::string& origin) {
    auto url = Url::parse(origin);
    if (!url) return std::unexpected(UpdateError{UpdateError::Kind::url, "unparseable update origin"});
    auto empty = [](const std::optional<std::string>& part) { return !part || part->empty(); };
    if (url->scheme() != "https" || empty(url->host()) || !empty(url->user()) || url->password() || url->query() ||
        url->fragment() || url->path() != "/")
        return std::unexpected(UpdateError::message(invalid_update_origin_text));
    return {};
}

std::uint64_t unix_now(const Clock* clock) {
    auto wall = clock ? clock->wall_now() : std::chrono::system_clock::now();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool listed_failed(const State& state, std::uint64_t sequence) {
    return std::find(state.failed.begin(), state.failed.end(), sequence) != state.failed.end();
}

// What every step of a run works with: the open store (closed when the run
// ends, however it ends), the trust key, the update service and the file
// this process runs from, with the launcher receipt found for it.
struct WorkerRun {
    LabState& lab;
    LabShell& shell;
    const UpdateWorkerSettings& settings;
    UpdateStore store;
    TrustKey key;
    HttpClient client;
    ReleaseTransport transport;
    fs::path running;
    std::optional<std::string> receipt;
};

// Opens the store and sets up the key, the service and the running file.
UpdateResult<std::unique_ptr<WorkerRun>> begin_run(const std::shared_ptr<LabState>& lab, LabShell& shell,
                                                   const UpdateWorkerSettings& settings) {
    auto opened = open_store(lab->update_dir / store_folder_name);
    if (!opened) return fail(std::move(opened));
    auto key = load_trust_key(settings.trust_key_text);
    if (!key) return fail(std::move(key));
    if (auto origin = check_origin(settings.origin); !origin) return fail(std::move(origin));

    auto client = HttpClient::create({.user_agent = update_user_agent,
                                      .connect_timeout = update_connect_timeout,
                                      .total_timeout = std::chrono::milliseconds(0),
                                      .stall_timeout = update_stall_timeout,
                                      .ca_file = settings.ca_file});
    if (!client) return std::unexpected(UpdateError{UpdateError::Kind::http, client.error()});
    // Held where it is made: the transport points at its client.
    auto run = std::unique_ptr<WorkerRun>(
        new WorkerRun{*lab, shell, settings, std::move(*opened), *key, std::move(*client), {}, {}, std::nullopt});
    run->transport = ReleaseTransport{&run->client, settings.origin};

    UpdateStore& store = run->store;
    store.progress = record_update_progress(lab);
    store.startup_timeout = settings.startup_timeout;
    store.trust_key = run->key;
    store.policy = settings.policy;
    store.clock = settings.clock;
    store.sleeper = settings.sleeper;
    store.stop = lab->stop;
    store.output_log_folder = settings.output_log_folder;

    if (settings.running) {
        run->running = *settings.running;
    } else {
        auto self = running_executable();
        if (!self) return std::unexpected(UpdateError::io(self.error(), "running executable"));
        run->running = *self;
    }
    run->receipt = find_launcher_receipt(run->running, lab->update_dir / receipts_folder_name, run->key,
                                         settings.policy);
    return run;
}

// A trial that an interrupted activation left behind counts as failed.
UpdateResult<void> list_interrupted_trial(UpdateStore& store) {
    if (!store.state.trial) return {};
    std::uint64_t sequence = store.state.trial->sequence;
    store.state.trial.reset();
    return record_failed_release(store, sequence);
}

// The launcher's own release, when the store has no current release yet and
// this very file is what its receipt signs.
std::optional<Release> check_installer(const WorkerRun& run) {
    if (run.store.state.current || !run.receipt) return std::nullopt;
    auto release = verify_signed_release(*run.receipt, run.key, std::nullopt, run.settings.policy);
    if (!release || !verify_installed_file(run.running, *release)) return std::nullopt;
    return std::move(*release);
}

// Marks the feed's release as seen, brings it into the store and checks the
// stored executable.
UpdateResult<void> install_feed_release(WorkerRun& run, const FeedRelease& feed) {
    UpdateStore& store = run.store;
    auto previous_seen = store.state.seen;
    store.state.seen = feed.release;
    if (auto committed = commit_journal(store); !committed) {
        store.state.seen = std::move(previous_seen);
        return committed;
    }
    if (auto staged = fetch_release_package(store, feed.envelope, feed.release, run.running, &run.transport); !staged)
        return staged;
    store.progress(phase_verifying, 0, 0);
    if (auto exe = installed_release_executable(store.root, feed.release, run.key, run.settings.policy); !exe)
        return fail(std::move(exe));
    return {};
}

// What the feed gave: a started release, or why it gave none (nothing when
// it offered nothing new). Only a failure of the store ends the run.
struct FeedOutcome {
    std::optional<RunningRelease> child;
    std::optional<UpdateError> failure;
};

UpdateResult<FeedOutcome> follow_feed(WorkerRun& run, const std::optional<Release>& installer) {
    auto feed = fetch_feed(run.transport, unix_now(run.settings.clock), run.key, run.settings.policy);
    if (!feed) return FeedOutcome{std::nullopt, std::move(feed.error())};
    FeedDecision decision = decide_feed_release(run.store.state, feed->release, installer);
    if (decision.kind == FeedDecision::Kind::refuse) return FeedOutcome{std::nullopt, std::move(decision.failure)};
    if (decision.kind != FeedDecision::Kind::install) return FeedOutcome{};
    if (auto installed = install_feed_release(run, *feed); !installed)
        return FeedOutcome{std::nullopt, std::move(installed.error())};
    auto outcome = activate_release(run.store, feed->release);
    if (!outcome) return fail(std::move(outcome));
    if (outcome->kind == ActivationOutcome::Kind::ready) return FeedOutcome{std::move(outcome->child), std::nullopt};
    return FeedOutcome{std::nullopt, std::move(outcome->error)};
}

// The launcher's own bytes, as its receipt signs them, become the first release.
UpdateResult<RunningRelease> adopt_installer(WorkerRun& run, const Release& installer) {
    if (auto staged = fetch_release_package(run.store, *run.receipt, installer, run.running, nullptr); !staged)
        return fail(std::move(staged));
    auto outcome = activate_release(run.store, installer);
    if (!outcome) return fail(std::move(outcome));
    if (outcome->kind != ActivationOutcome::Kind::ready) {
        if (outcome->error) return std::unexpected(std::move(*outcome->error));
        return std::unexpected(UpdateError::message(no_verified_release_text));
    }
    return std::move(*outcome->child);
}

// This executable is the current release: the lab's window becomes the
// application, which keeps the store and the running lock from now on.
UpdateResult<void> become_application(WorkerRun& run, const Release& current) {
    if (auto exe = installed_release_executable(run.store.root, current, run.key, run.settings.policy); !exe)
        return fail(std::move(exe));
    auto running_lock = lock_file_exclusive_for_update(run.store.root / running_lock_name);
    if (!running_lock) return fail(std::move(running_lock));
    auto held = run.lab.progress.lock();
    if (!held) return std::unexpected(UpdateError::message(update_unavailable_text));
    if (auto granted = run.shell.grant_local_application(); !granted) return granted;
    run.shell.keep(std::move(run.store), std::move(*running_lock));
    **held = UpdateProgress{phase_local_ready, 0, 0};
    return {};
}

// Starts the current release as it is stored.
UpdateResult<RunningRelease> launch_current(WorkerRun& run, const Release& current) {
    auto launched = launch_candidate(run.store, current);
    if (!launched) return fail(std::move(launched));
    run.store.progress(phase_ready, 0, 0);
    return std::move(*launched);
}

// Waits for the started release to end (and its output to be kept), then
// ends the lab with 0. The store stays open meanwhile: no other launcher and
// no launcher refresh may work on it.
UpdateResult<void> supervise(WorkerRun& run, RunningRelease& child) {
    run.shell.hide_updater_window();
    // A lab that is ending takes its release with it. A stop raised after
    // this test finds the release started, and the lab's end kills it.
    if (run.lab.stop.raised()) child.kill_group();
    if (auto ended = child.wait(); !ended) return std::unexpected(UpdateError::io(ended.error(), "release wait"));
    if (!run.lab.stop.raised()) run.shell.exit_application(0);
    return {};
}

// The run up to its end, one step after the other; a failure returns with
// the store already closed.
UpdateResult<void> run(const std::shared_ptr<LabState>& lab, LabShell& shell, const UpdateWorkerSettings& settings) {
    auto begun = begin_run(lab, shell, settings);
    if (!begun) return fail(std::move(begun));
    WorkerRun& run = **begun;
    run.store.progress(phase_checking, 0, 0);
    if (auto listed = list_interrupted_trial(run.store); !listed) return listed;
    std::optional<Release> installer = check_installer(run);

    auto fed = follow_feed(run, installer);
    if (!fed) return fail(std::move(fed));
    if (fed->child) return supervise(run, *fed->child);

    if (installer && !listed_failed(run.store.state, installer->sequence)) {
        auto child = adopt_installer(run, *installer);
        if (!child) return fail(std::move(child));
        return supervise(run, *child);
    }
    if (run.store.state.current) {
        Release current = *run.store.state.current;
        if (verify_installed_file(run.running, current)) return become_application(run, current);
        auto child = launch_current(run, current);
        if (!child) return fail(std::move(child));
        return supervise(run, *child);
    }
    if (fed->failure) return std::unexpected(std::move(*fed->failure));
    return std::unexpected(UpdateError::message(no_verified_release_text));
}

} // namespace

UpdateWorkerSettings UpdateWorkerSettings::built_in() {
    UpdateWorkerSettings s;
    s.origin = config::update_origin;
    s.trust_key_text = config::update_trust_key;
    if (auto data = app_data_dir()) s.output_log_folder = *data / output_log_folder_name;
    return s;
}

void run_update_lab_worker(const std::shared_ptr<LabState>& lab, LabShell& shell,
                           const UpdateWorkerSettings& settings) {
    auto ended = run(lab, shell, settings);
    if (ended) return;
    // The error's text goes nowhere: the page learns only the phase.
    (void)lab->progress.with([&](UpdateProgress& p) {
        bool cannot_run = ended.error().kind == UpdateError::Kind::executable_unavailable;
        p = UpdateProgress{cannot_run ? phase_unavailable : phase_error, 0, 0};
        lab->started.store(false);
    });
}

WorkerLauncher detached_worker(std::shared_ptr<LabShell> shell, UpdateWorkerSettings settings) {
    return [shell = std::move(shell), settings = std::move(settings)](std::shared_ptr<LabState> lab) {
        mark_run_going(*lab);
        try {
            std::thread([shell, settings, lab]() mutable {
                run_update_lab_worker(lab, *shell, settings);
                // Nothing of the shell is touched once the run is marked ended.
                shell.reset();
                mark_run_ended(*lab);
            }).detach();
        } catch (...) {
            mark_run_ended(*lab);
            throw;
        }
    };
}

} // namespace vade::update
