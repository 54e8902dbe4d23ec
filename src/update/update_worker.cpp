#include "update/update_worker.h"

#include <algorithm>
#include <thread>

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

// The run up to its end; a failure returns with the store already closed.
UpdateResult<void> run(const std::shared_ptr<LabState>& lab, LabShell& shell, const UpdateWorkerSettings& settings) {
    auto opened = open_store(lab->update_dir / store_folder_name);
    if (!opened) return fail(std::move(opened));
    UpdateStore store = std::move(*opened);

    auto key = load_trust_key(settings.trust_key_text);
    if (!key) return fail(std::move(key));
    if (auto origin = check_origin(settings.origin); !origin) return origin;

    auto client = HttpClient::create({.user_agent = update_user_agent,
                                      .connect_timeout = update_connect_timeout,
                                      .total_timeout = std::chrono::milliseconds(0),
                                      .stall_timeout = update_stall_timeout,
                                      .ca_file = settings.ca_file});
    if (!client) return std::unexpected(UpdateError{UpdateError::Kind::http, client.error()});
    ReleaseTransport transport{&*client, settings.origin};

    store.progress = record_update_progress(lab);
    store.startup_timeout = settings.startup_timeout;
    store.trust_key = *key;
    store.policy = settings.policy;
    store.clock = settings.clock;
    store.sleeper = settings.sleeper;
    store.stop = lab->stop;

    fs::path running;
    if (settings.running) {
        running = *settings.running;
    } else {
        auto self = running_executable();
        if (!self) return std::unexpected(UpdateError::io(self.error(), "running executable"));
        running = *self;
    }

    auto receipt = find_launcher_receipt(running, lab->update_dir / receipts_folder_name, *key, settings.policy);
    store.progress(phase_checking, 0, 0);

    // A trial that an interrupted activation left behind counts as failed.
    if (store.state.trial) {
        std::uint64_t sequence = store.state.trial->sequence;
        store.state.trial.reset();
        if (auto listed = record_failed_release(store, sequence); !listed) return listed;
    }

    std::optional<Release> installer;
    if (!store.state.current && receipt) {
        auto release = verify_signed_release(*receipt, *key, std::nullopt, settings.policy);
        if (release && verify_installed_file(running, *release)) installer = std::move(*release);
    }

    std::optional<UpdateError> feed_failure;
    std::optional<ChildProcess> child;

    auto feed = fetch_feed(transport, unix_now(settings.clock), *key, settings.policy);
    if (!feed) {
        feed_failure = std::move(feed.error());
    } else {
        FeedDecision decision = decide_feed_release(store.state, feed->release, installer);
        if (decision.kind == FeedDecision::Kind::refuse) feed_failure = std::move(decision.failure);
        if (decision.kind == FeedDecision::Kind::install) {
            auto installed = [&]() -> UpdateResult<std::optional<ChildProcess>> {
                auto previous_seen = store.state.seen;
                store.state.seen = feed->release;
                if (auto committed = commit_journal(store); !committed) {
                    store.state.seen = std::move(previous_seen);
                    return fail(std::move(committed));
                }
                if (auto staged = fetch_release_package(store, feed->envelope, feed->release, running, &transport);
                    !staged)
                    return fail(std::move(staged));
                store.progress(phase_verifying, 0, 0);
                if (auto exe = installed_release_executable(store.root, feed->release, *key, settings.policy); !exe)
                    return fail(std::move(exe));
                return std::optional<ChildProcess>{};
            }();
            if (!installed) {
                feed_failure = std::move(installed.error());
            } else {
                auto outcome = activate_release(store, feed->release);
                if (!outcome) return fail(std::move(outcome));
                if (outcome->kind == ActivationOutcome::Kind::ready)
                    child = std::move(outcome->child);
                else
                    feed_failure = std::move(outcome->error);
            }
        }
    }

    if (!child && installer && !listed_failed(store.state, installer->sequence)) {
        // The launcher's own bytes, as its receipt signs them, become the first release.
        if (auto staged = fetch_release_package(store, *receipt, *installer, running, nullptr); !staged) return staged;
        auto outcome = activate_release(store, *installer);
        if (!outcome) return fail(std::move(outcome));
        if (outcome->kind != ActivationOutcome::Kind::ready) {
            if (outcome->error) return std::unexpected(std::move(*outcome->error));
            return std::unexpected(UpdateError::message(no_verified_release_text));
        }
        child = std::move(outcome->child);
    } else if (!child && store.state.current) {
        Release current = *store.state.current;
        if (verify_installed_file(running, current)) {
            // This executable is the current release: the lab's window becomes the application.
            if (auto exe = installed_release_executable(store.root, current, *key, settings.policy); !exe)
                return fail(std::move(exe));
            auto running_lock = lock_file_exclusive_for_update(store.root / running_lock_name);
            if (!running_lock) return fail(std::move(running_lock));
            auto held = lab->progress.lock();
            if (!held) return std::unexpected(UpdateError::message(update_unavailable_text));
            if (auto granted = shell.grant_local_application(); !granted) return granted;
            shell.keep(std::move(store), std::move(*running_lock));
            **held = UpdateProgress{phase_local_ready, 0, 0};
            return {};
        }
        auto launched = launch_candidate(store, current);
        if (!launched) return fail(std::move(launched));
        store.progress(phase_ready, 0, 0);
        child = std::move(*launched);
    } else if (!child) {
        if (feed_failure) return std::unexpected(std::move(*feed_failure));
        return std::unexpected(UpdateError::message(no_verified_release_text));
    }

    // The store stays open while the release runs: no other launcher and no
    // launcher refresh may work on it meanwhile.
    shell.hide_updater_window();
    // A lab that is ending takes its release with it. A stop raised after
    // this test finds the release started, and the lab's end kills it.
    if (lab->stop.raised()) child->kill_group();
    if (auto ended = child->wait(); !ended) return std::unexpected(UpdateError::io(ended.error(), "release wait"));
    if (!lab->stop.raised()) shell.exit_application(0);
    return {};
}

} // namespace

UpdateWorkerSettings UpdateWorkerSettings::built_in() {
    UpdateWorkerSettings s;
    s.origin = config::update_origin;
    s.trust_key_text = config::update_trust_key;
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
