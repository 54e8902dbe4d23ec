/*
 * Drives run_update_lab_worker end to end against a fake update service, a fake release program
 * and a shell that records what it is asked. The fixture publishes a signed feed and seeds the
 * on-disk store and journal with chosen releases. It then runs the worker synchronously and
 * inspects the final phase, the journal, the service's requests and the shell's calls. The fake
 * release takes its modes from the script file named by VADE_FAKE_RELEASE_SCRIPT and writes a
 * .done report, which the shell uses to end it so the worker's wait returns. Case tables reset the
 * update folder, lab and shell between cases.
 */
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/release_signer.h"
#include "support/shared_update_service.h"
#include "update/launcher_receipt.h"
#include "update/release_transport.h"
#include "update/update_worker.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeReply;
using testing::FakeUpdateService;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Polls really wait a little and time stands still: the fake releases here
// either exit or send their line, so no deadline has to pass.
class ShortSleeper final : public Sleeper {
public:
    // Ignores the predicate and the deadline, sleeps 2 ms and reports true, so every poll loop in
    // the worker moves on quickly in real time while the fake clock stays fixed.
    bool sleep_for(std::chrono::milliseconds, const std::function<bool()>&, std::chrono::milliseconds) override {
        std::this_thread::sleep_for(2ms);
        return true;
    }
};

// Records what the worker asks of the shell. Hiding the window stands for the
// technician closing the application: the started release is ended, so the
// worker's wait returns.
class RecordingShell final : public LabShell {
public:
    // done_ is the fake release's report file, read only when the window is hidden.
    explicit RecordingShell(fs::path done) : done_(std::move(done)) {}
    // Always succeeds; tests compare the number of grants with the number of runs that served
    // locally.
    UpdateResult<void> grant_local_application() override {
        ++grants;
        return {};
    }
    // Taking over the store and its lock keeps both held after the worker returns; this is why
    // open_store fails in the local-ready cases.
    void keep(UpdateStore store, LockedFile lock) override {
        kept_store = std::move(store);
        kept_lock = std::move(lock);
    }
    void hide_updater_window() override {
        hidden = true;
        // The text after the first space in the report is parsed with stol as a process id and
        // sent SIGKILL; a report without a space fails the assertion instead.
        std::string report = read_text(done_);
        auto space = report.find(' ');
        ASSERT_NE(space, std::string::npos);
        ::kill(static_cast<pid_t>(std::stol(report.substr(space + 1))), SIGKILL);
    }
    void exit_application(int code) override { exit_code = code; }

    int grants = 0;
    std::optional<UpdateStore> kept_store;
    // A default LockedFile holds nothing; assigning one releases whatever lock was kept.
    LockedFile kept_lock;
    bool hidden = false;
    std::optional<int> exit_code;

private:
    fs::path done_;
};

// Public: the case tables' set-up steps reach into it.
class UpdateWorkerTest : public testing::SharedUpdateService {
public:
    void SetUp() override {
        // Each test publishes or pushes its own feed over this starting one.
        service_.publish("");
        ::setenv("VADE_FAKE_RELEASE_SCRIPT", script_.c_str(), 1);
        // Default mode for the fake release; tests that need other behaviour overwrite the script
        // with act.
        act("ready");
        // Wall time fixed at 1,800,000,100 seconds; the expired case issues a release at
        // 1,700,000,000 valid for 3600 seconds, so it ran out long before this moment.
        clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'100)));
    }

    // A program file: the fake release, with a tail that makes it another release.
    fs::path program(const std::string& tail) {
        // Appending a tail changes the file's bytes and so its SHA-256 and length; "#current" and
        // "#next" therefore yield two distinct releases of the same fake program.
        fs::path p = dir_.path() / ("program" + tail);
        write_text(p, program_ + tail);
        return p;
    }
    Release release_of(const fs::path& file, std::uint64_t sequence, const std::string& version = "1.2.3") {
        std::string bytes = read_text(file);
        // Starts from a validly signed release for the sequence, then overwrites version, hash and
        // length with those of the file, so the release matches the bytes the service serves or
        // the store holds.
        Release r = ReleaseSigner::valid_release(sequence);
        r.version = version;
        r.sha256 = sha256_hex(bytes);
        r.length = bytes.size();
        return r;
    }

    // Stores `file` as `release` and lets `edit` shape the journal.
    void seed_store(const fs::path& file, const Release& release, const std::function<void(State&)>& edit) {
        // The store gets the signer's trust key and policy before staging, so
        // fetch_release_package accepts the envelope; the package is staged from the local file.
        auto store = open_store(store_root());
        ASSERT_TRUE(store) << store.error().text;
        store->trust_key = signer_.trust_key();
        store->policy = ReleaseSigner::policy();
        auto staged = fetch_release_package(*store, signer_.envelope(release), release, file, nullptr);
        ASSERT_TRUE(staged) << staged.error().text;
        // edit runs after staging and before the commit, so the committed journal holds both the
        // staged package and the chosen current, seen, trial and failed fields.
        edit(store->state);
        ASSERT_TRUE(commit_journal(*store));
    }

    UpdateWorkerSettings settings(const fs::path& running) {
        UpdateWorkerSettings s;
        s.origin = service_.origin();
        s.trust_key_text = signer_.trust_key_text();
        s.policy = ReleaseSigner::policy();
        s.ca_file = service_.ca_file();
        s.running = running;
        // clock and sleeper point at fixture members, so the settings must not outlive the
        // fixture.
        s.clock = &clock_;
        s.sleeper = &sleeper_;
        return s;
    }

    UpdateProgress run(const fs::path& running) {
        // The worker is entered with started already set, as a start would leave it; the failure
        // table checks that failing runs clear it.
        lab_->started = true;
        run_update_lab_worker(lab_, shell_, settings(running));
        // Reads the progress after the worker has returned; value() throws if the record cannot be
        // locked.
        return *lab_->progress.lock().value();
    }

    void act(const std::string& modes) { write_text(script_, modes + "\n"); }
    fs::path store_root() const { return update_dir_ / store_folder_name; }
    // canonical throws if the store folder does not exist, so this is only valid after a run or
    // seed created it.
    State journal() const { return load_journal(fs::canonical(store_root())).value().state; }
    // The run ended with `release` started from its stored copy under
    // supervision, the window hidden and the lab's exit asked with 0.
    void expect_supervised(const Release& release) const {
        EXPECT_TRUE(shell_.hidden);
        EXPECT_EQ(shell_.exit_code, 0);
        // The .done report holds the path the release ran from; finding the stored release
        // directory there shows the stored copy ran, not the running file.
        EXPECT_NE(read_text(fs::path(script_.string() + ".done"))
                      .find(release_directory(fs::canonical(store_root()), release)->string()),
                  std::string::npos);
    }
    bool fetched_an_object() const {
        // Any request under /v1/objects/ counts as a package download.
        for (auto& r : service_.requests())
            if (r.path.starts_with("/v1/objects/")) return true;
        return false;
    }

    TempDir dir_;
    fs::path update_dir_ = dir_.path() / "updates";
    fs::path script_ = dir_.path() / "script";
    std::string program_ = read_text(VADE_FAKE_RELEASE);
    ReleaseSigner signer_;
    FakeClock clock_;
    ShortSleeper sleeper_;
    std::shared_ptr<LabState> lab_ = std::make_shared<LabState>(update_dir_);
    RecordingShell shell_{fs::path(script_.string() + ".done")};
    // Set only by set-up steps of the failure table: an origin override and a lock held on
    // running.lock.
    std::optional<std::string> origin_;
    LockedFile held_;
};

// The running executable is the current release; whatever the feed says that
// must not be installed, this window becomes the application and nothing is
// downloaded or started.
TEST_F(UpdateWorkerTest, TheCurrentReleaseServesLocallyWhenTheFeedOffersNothingToInstall) {
    struct Case {
        const char* name;
        // journal edits the seeded state given the current release, feed builds the published
        // text, and failed_after is the failed list expected afterwards.
        std::function<void(State&, const Release& current)> journal;
        std::function<std::string(const Release& current)> feed;
        std::vector<std::uint64_t> failed_after;
    };
    auto signed_feed = [this](Release r) { return signer_.envelope(r); };
    // Apart from "too large", which publishes 16385 spaces instead of an envelope, every case
    // publishes a validly signed feed that must still not be installed.
    const Case cases[] = {
        {"same sequence", [](State&, const Release&) {}, [&](const Release& c) { return signed_feed(c); }, {}},
        {"behind seen",
         [](State& s, const Release& c) {
             s.seen = c;
             // seen is at sequence 7 while current is 5, so offering 6 below is behind seen.
             s.seen->sequence = 7;
         },
         [&](const Release& c) {
             Release r = c;
             r.sequence = 6;
             return signed_feed(r);
         },
         {}},
        {"equivocating",
         [](State& s, const Release& c) {
             s.seen = c;
             s.seen->sequence = 7;
         },
         [&](const Release& c) {
             Release r = c;
             r.sequence = 7;
             // Same sequence 7 as seen but another hash, so two packages claim one sequence.
             r.sha256 = std::string(64, 'b');
             return signed_feed(r);
         },
         {}},
        {"listed failed", [](State& s, const Release&) { s.failed = {8}; },
         [&](const Release& c) {
             Release r = c;
             // Sequence 8 is newer but already listed failed, so it is not retried and stays the
             // only failed entry.
             r.sequence = 8;
             r.version = "2.0.0";
             return signed_feed(r);
         },
         {8}},
        {"lower version", [](State&, const Release&) {},
         [&](const Release& c) {
             Release r = c;
             r.sequence = 9;
             // A newer sequence 9 whose version 1.0.0 is below the current 1.2.3 is refused.
             r.version = "1.0.0";
             return signed_feed(r);
         },
         {}},
        {"expired", [](State&, const Release&) {},
         [&](const Release& c) {
             Release r = c;
             r.sequence = 9;
             r.issued_at = 1'700'000'000;
             // Valid from 1,700,000,000 to 1,700,003,600, well before the fixture's wall time.
             r.expires_at = r.issued_at + 3600;
             return signed_feed(r);
         },
         {}},
        {"too large", [](State&, const Release&) {}, [](const Release&) { return std::string(16385, ' '); }, {}},
        {"leftover trial",
         [](State& s, const Release& c) {
             s.trial = c;
             // A trial left at sequence 4 is cleared and its sequence ends up in failed, as
             // failed_after {4} states.
             s.trial->sequence = 4;
         },
         [&](const Release& c) { return signed_feed(c); }, {4}},
    };
    fs::path running = program("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty update folder and request log, a new lab and no kept
        // store or lock; otherwise the previous case's kept lock would block seeding.
        fs::remove_all(update_dir_);
        service_.server().clear_log();
        lab_ = std::make_shared<LabState>(update_dir_);
        shell_.kept_store.reset();
        shell_.kept_lock = LockedFile();
        // Built from the running file at sequence 5, so the running executable is the current
        // release.
        Release current = release_of(running, 5);
        seed_store(running, current, [&](State& s) {
            s.current = current;
            c.journal(s, current);
        });
        // Snapshot used to check that the run leaves seen unchanged.
        State before = journal();
        service_.publish(c.feed(current));

        UpdateProgress end = run(running);
        EXPECT_EQ(end, (UpdateProgress{"local_ready", 0, 0}));
        // started stays set when serving locally, unlike the failure runs, which clear it.
        EXPECT_TRUE(lab_->started);
        ASSERT_TRUE(shell_.kept_store);
        EXPECT_EQ(shell_.kept_store->state.current, current);
        EXPECT_FALSE(shell_.hidden);
        EXPECT_FALSE(fetched_an_object());
        State after = journal();
        EXPECT_EQ(after.current, current);
        EXPECT_EQ(after.trial, std::nullopt);
        EXPECT_EQ(after.seen, before.seen);
        EXPECT_EQ(after.failed, c.failed_after);
        // The kept locks hold: another launcher cannot open the store.
        EXPECT_FALSE(open_store(store_root()));
    }
    // One grant per case, since every case ends serving locally.
    EXPECT_EQ(shell_.grants, static_cast<int>(std::size(cases)));
}

TEST_F(UpdateWorkerTest, AFreshInstallAdoptsTheLauncherWhenTheFeedIsDown) {
    fs::path running = program("");
    // Installer at sequence 3 built from the running file; its receipt is the signed envelope
    // stored under its hash in the receipts folder.
    Release installer = release_of(running, 3);
    fs::path receipts = update_dir_ / receipts_folder_name;
    fs::create_directories(receipts);
    write_text(receipts / (installer.sha256 + ".json"), signer_.envelope(installer));
    // The feed answers 503, so the worker can only adopt the release named by the receipt.
    service_.push_feed(FakeReply::json(503, "{}"));

    UpdateProgress end = run(running);
    EXPECT_EQ(end.phase, "ready");
    EXPECT_FALSE(fetched_an_object());
    State state = journal();
    EXPECT_EQ(state.current, installer);
    // seen stays empty because no feed was read.
    EXPECT_EQ(state.seen, std::nullopt);
    // Started from its stored copy, not from the launcher's file.
    expect_supervised(installer);
}

TEST_F(UpdateWorkerTest, AFreshInstallWithoutReceiptDownloadsTheFeedRelease) {
    // The running file differs from the published one by its tail and has no receipt, so the feed
    // release must be downloaded.
    fs::path running = program("#launcher");
    fs::path published = program("");
    Release feed = release_of(published, 5);
    service_.put_object(read_text(published));
    service_.publish(signer_.envelope(feed));

    UpdateProgress end = run(running);
    EXPECT_EQ(end.phase, "ready");
    EXPECT_EQ(shell_.exit_code, 0);
    EXPECT_TRUE(fetched_an_object());
    State state = journal();
    EXPECT_EQ(state.current, feed);
    EXPECT_EQ(state.seen, feed);
    EXPECT_TRUE(state.failed.empty());
    // Every request, feed and object alike, carries the same User-Agent.
    for (auto& r : service_.requests()) EXPECT_EQ(r.header("User-Agent"), "RuzozIvevUpdate/1");
}

TEST_F(UpdateWorkerTest, ANewReleaseThatNeverBecomesReadyIsListedAndTheCurrentOneStarts) {
    fs::path running = program("#launcher");
    fs::path current_file = program("#current");
    Release current = release_of(current_file, 5);
    seed_store(current_file, current, [&](State& s) { s.current = current; });
    fs::path next_file = program("#next");
    Release next = release_of(next_file, 6, "1.3.0");
    service_.put_object(read_text(next_file));
    service_.publish(signer_.envelope(next));
    // Two modes for the fake release; the checks below show sequence 6 listed failed and the
    // current release supervised.
    act("exit ready");

    UpdateProgress end = run(running);
    EXPECT_EQ(end.phase, "ready");
    State state = journal();
    EXPECT_EQ(state.current, current);
    EXPECT_EQ(state.trial, std::nullopt);
    EXPECT_EQ(state.seen, next);
    // seen moves to the offered release although it was never installed.
    EXPECT_EQ(state.failed, std::vector<std::uint64_t>{6});
    expect_supervised(current);
}

// A feed that goes back behind what was seen, or names another package under
// the same sequence, is refused without a download; the current release
// (another file than this launcher) is started under supervision instead.
TEST_F(UpdateWorkerTest, ARolledBackOrEquivocatingFeedStartsTheCurrentRelease) {
    struct Case {
        const char* name;
        std::uint64_t sequence;
        bool other_package;
    };
    // "rolled back" offers sequence 6 below seen 7; "equivocating" offers sequence 7 with another
    // package.
    const Case cases[] = {{"rolled back", 6, false}, {"equivocating", 7, true}};
    fs::path running = program("#launcher");
    fs::path current_file = program("#current");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(update_dir_);
        service_.server().clear_log();
        lab_ = std::make_shared<LabState>(update_dir_);
        shell_.hidden = false;
        shell_.exit_code.reset();
        Release current = release_of(current_file, 5);
        // The seen release, sequence 7 with version 1.4.0, is newer than current but is never
        // stored.
        Release seen = release_of(program("#seen"), 7, "1.4.0");
        seed_store(current_file, current, [&](State& s) {
            s.current = current;
            s.seen = seen;
        });
        Release offered = c.other_package ? release_of(program("#other"), c.sequence, "1.4.0")
                                          : release_of(program("#older"), c.sequence, "1.3.0");
        // The offered package is available from the service, so the absence of an object fetch
        // shows the refusal came before any download.
        service_.put_object(read_text(program(c.other_package ? "#other" : "#older")));
        service_.publish(signer_.envelope(offered));

        UpdateProgress end = run(running);
        EXPECT_EQ(end.phase, "ready");
        EXPECT_FALSE(fetched_an_object());
        State state = journal();
        EXPECT_EQ(state.current, current);
        EXPECT_EQ(state.seen, seen);
        EXPECT_TRUE(state.failed.empty());
        expect_supervised(current);
    }
}

// Runs that start nothing: the phase tells the page, `started` is cleared so
// it may try again, and the store is left closed.
TEST_F(UpdateWorkerTest, RunsThatCannotStartAReleaseEndInAFailurePhase) {
    struct Case {
        const char* name;
        // setup reaches public fixture members to push a failing feed, override the origin, seed
        // the store or hold a lock.
        std::function<void(UpdateWorkerTest&, const fs::path& running)> setup;
        const char* phase;
    };
    const Case cases[] = {
        {"empty store, no receipt, feed down",
         [](UpdateWorkerTest& t, const fs::path&) { t.service_.push_feed(FakeReply::json(503, "{}")); }, "error"},
        {"origin with a path",
         [](UpdateWorkerTest& t, const fs::path&) { t.origin_ = t.service_.origin() + "feed/"; }, "error"},
        {"another application holds running.lock",
         [](UpdateWorkerTest& t, const fs::path& running) {
             Release current = t.release_of(running, 5);
             t.seed_store(running, current, [&](State& s) { s.current = current; });
             // held_ keeps running.lock exclusively until it is reset, so the worker cannot take
             // it.
             t.held_ = lock_file_exclusive_for_update(t.store_root() / running_lock_name).value();
         },
         "error"},
        {"the launcher's release failed before",
         [](UpdateWorkerTest& t, const fs::path& running) {
             Release installer = t.release_of(running, 3);
             fs::create_directories(t.update_dir_ / receipts_folder_name);
             write_text(t.update_dir_ / receipts_folder_name / (installer.sha256 + ".json"),
                        t.signer_.envelope(installer));
             auto store = open_store(t.store_root());
             ASSERT_TRUE(store);
             // The installer's sequence 3 is listed failed and the feed is down, so there is
             // nothing left to start.
             store->state.failed = {3};
             ASSERT_TRUE(commit_journal(*store));
             t.service_.push_feed(FakeReply::json(503, "{}"));
         },
         "error"},
        {"current release cannot be run",
         [](UpdateWorkerTest& t, const fs::path&) {
             fs::path file = t.program("#current");
             Release current = t.release_of(file, 5);
             t.seed_store(file, current, [&](State& s) { s.current = current; });
             t.service_.push_feed(FakeReply::json(503, "{}"));
             // Without execute permission the stored executable cannot be run; this case ends in
             // "unavailable" rather than "error".
             fs::permissions(*release_directory(fs::canonical(t.store_root()), current) / executable_name,
                             fs::perms::owner_read | fs::perms::group_read);
         },
         "unavailable"},
    };
    fs::path running = program("#launcher");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(update_dir_);
        origin_.reset();
        // Clears the previous case's origin override and held lock before the new set-up.
        held_ = LockedFile();
        lab_ = std::make_shared<LabState>(update_dir_);
        c.setup(*this, running);
        UpdateWorkerSettings s = settings(running);
        if (origin_) s.origin = *origin_;
        lab_->started = true;
        run_update_lab_worker(lab_, shell_, s);
        EXPECT_EQ(*lab_->progress.lock().value(), (UpdateProgress{c.phase, 0, 0}));
        EXPECT_FALSE(lab_->started);
        // Releases the case's own lock first, so the open_store check only sees what the worker
        // left behind.
        held_ = LockedFile();
        EXPECT_TRUE(open_store(store_root())) << "the store was left open";
    }
    // No run in the table reached granting, hiding the window or asking for an exit.
    EXPECT_EQ(shell_.grants, 0);
    EXPECT_FALSE(shell_.hidden);
    EXPECT_FALSE(shell_.exit_code);
}

} // namespace
} // namespace vade::update
