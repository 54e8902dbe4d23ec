/*
 * Tests the step that checks whether the install folder's launcher is stale, and the refresh mode
 * that replaces it. Both run against a real release store in a temporary folder, with a fake clock
 * and a sleeper that advances it. Callbacks record the children that would start, the lines that
 * would print and the exit codes, so nothing is really started. The fixture stores and commits one
 * release at setup while the launcher holds older bytes, and each test then edits the journal,
 * environment, nonce hook or settings before calling run_launcher_check or run_launcher_refresh.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/release_signer.h"
#include "update/launcher_refresh.h"
#include "update/release_transport.h"
#include "update/supervisor.h"
#include "update/update_worker.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Every sleep moves the fake clock at once and may run the test's step.
class SteppingSleeper final : public Sleeper {
public:
    // Holds the clock by reference, so the clock must outlive the sleeper; the fixture declares
    // clock_ before sleeper_.
    explicit SteppingSleeper(FakeClock& clock) : clock_(clock) {}
    // Ignores the wake predicate and the last duration and always returns true, so every wait
    // looks like it ran to its end. The duration is recorded and the clock moved before the hook
    // runs, so the hook sees a count that includes this sleep.
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>&, std::chrono::milliseconds) override {
        slept.push_back(d);
        clock_.advance(d);
        if (on_sleep) on_sleep(slept.size());
        return true;
    }
    std::vector<std::chrono::milliseconds> slept;
    // Gets the 1-based number of the sleep just taken; tests use it to change the store while the
    // check is polling.
    std::function<void(std::size_t count)> on_sleep;

private:
    FakeClock& clock_;
};

TEST(RetryableLockError, OnlyInUseErrorsBeforeTheDeadline) {
    FakeClock clock;
    const auto later = clock.now() + 1s;
    struct Case {
        UpdateError error;
        Clock::time_point deadline;
        bool retryable;
    };
    // With a second left, only would-block on the lock and EACCES, ETXTBSY or EBUSY on the
    // launcher are retried. ENOENT, EPERM, ENOSPC, an io error without an errno, and the message
    // and signature kinds are not retried.
    const Case cases[] = {
        {UpdateError::io(EWOULDBLOCK, "update.lock"), later, true},
        {UpdateError::io(EAGAIN, "update.lock"), later, true},
        {UpdateError::io(EACCES, "launcher"), later, true},
        {UpdateError::io(ETXTBSY, "launcher"), later, true},
        {UpdateError::io(EBUSY, "launcher"), later, true},
        {UpdateError::io(EWOULDBLOCK, "update.lock"), clock.now(), false}, // the deadline itself has passed
        {UpdateError::io(ENOENT, "launcher"), later, false},
        {UpdateError::io(EPERM, "launcher"), later, false},
        {UpdateError::io(ENOSPC, "launcher"), later, false},
        {UpdateError{UpdateError::Kind::io, "no errno"}, later, false},
        {UpdateError::message(launcher_changed_text), later, false},
        {UpdateError::signature(), later, false},
    };
    for (const auto& c : cases) {
        // Names the failing case by its error text.
        SCOPED_TRACE(c.error.text);
        EXPECT_EQ(is_retryable_lock_error(c.error, c.deadline, clock), c.retryable);
    }
}

TEST(LauncherCheckDue, OnlyWithAHandshakeAndWithoutTheDeferral) {
    UpdateHealth lab;
    UpdateHealth supervised;
    supervised.handshake.emplace();
    // Answers only the deferral variable. The check is due only when the health has a handshake
    // and the variable is absent, not merely empty.
    auto env = [](std::optional<std::string> defer) -> Environment {
        return [defer](std::string_view name) -> std::optional<std::string> {
            if (name == defer_refresh_variable) return defer;
            return std::nullopt;
        };
    };
    EXPECT_TRUE(launcher_check_due(supervised, env(std::nullopt)));
    EXPECT_FALSE(launcher_check_due(supervised, env("")));   // present, even empty
    EXPECT_FALSE(launcher_check_due(supervised, env("1")));
    EXPECT_FALSE(launcher_check_due(lab, env(std::nullopt)));
}

// An update folder whose store commits one release, a program file; an
// install folder whose launcher is an older program; the two steps run with
// fake time, a recording starter and the lines they would print.
class LauncherRefreshTest : public ::testing::Test {
protected:
    // The install-location file holds the install path followed by one NUL byte; the reporting
    // test rewrites it in the same form after each case. The committed release is sequence 5 built
    // from committed_bytes_.
    void SetUp() override {
        fs::create_directories(install());
        write_text(launcher(), "launcher 1.0");
        write_text(install() / uninstaller_file_name, "uninstaller");
        write_text(update_dir() / install_location_file_name, install().string() + std::string(1, '\0'));
        committed_ = store_program(committed_bytes_, 5);
    }

    fs::path update_dir() const { return dir_.path() / "updates"; }
    fs::path store_root() const { return update_dir() / store_folder_name; }
    fs::path receipts() const { return update_dir() / receipts_folder_name; }
    fs::path install() const { return dir_.path() / "install"; }
    fs::path launcher() const { return install() / launcher_file_name; }
    // Releases live under versions/<sequence>-<sha256>. settings() points running here, so by
    // default the code under test runs as the committed release.
    fs::path committed_exe() const {
        return store_root() / versions_name / (std::to_string(committed_.sequence) + "-" + committed_.sha256) /
               executable_name;
    }

    // Starts from a validly signed release with this sequence and replaces its hash and length
    // with those of the bytes, so the stored program verifies against it.
    Release release_of(std::string_view bytes, std::uint64_t sequence) const {
        Release r = ReleaseSigner::valid_release(sequence);
        r.sha256 = sha256_hex(bytes);
        r.length = bytes.size();
        return r;
    }
    // Stores the bytes as a release; `commit` makes it the current one.
    Release store_program(std::string_view bytes, std::uint64_t sequence, bool commit = true) {
        // Writes the bytes to a source file and stages them through fetch_release_package with
        // that source and no transport. When committing, it sets current and appends a journal
        // line. The store is a local, so it is closed again before this returns.
        Release r = release_of(bytes, sequence);
        fs::path source = dir_.path() / ("source-" + std::to_string(sequence));
        write_text(source, bytes);
        auto store = open_store(store_root());
        EXPECT_TRUE(store) << store.error().text;
        store->trust_key = signer_.trust_key();
        store->policy = ReleaseSigner::policy();
        auto staged = fetch_release_package(*store, signer_.envelope(r), r, source, nullptr);
        EXPECT_TRUE(staged) << staged.error().text;
        if (commit) {
            store->state.current = r;
            EXPECT_TRUE(commit_journal(*store));
        }
        return r;
    }
    // Passing nullopt leaves the store with no current release, which the check treats as not yet
    // committed. This can run from the sleeper hook while the check waits.
    void commit(const std::optional<Release>& current) {
        auto store = open_store(store_root());
        ASSERT_TRUE(store) << store.error().text;
        store->state.current = current;
        ASSERT_TRUE(commit_journal(*store));
    }

    // The callbacks capture this fixture, so later changes to env_ or on_nonce reach settings that
    // were already built.
    LauncherRefreshSettings settings() {
        LauncherRefreshSettings s;
        s.update_dir = update_dir();
        s.running = committed_exe();
        s.trust_key_text = signer_.trust_key_text();
        s.policy = ReleaseSigner::policy();
        s.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env_.find(std::string(name));
            if (it == env_.end()) return std::nullopt;
            return it->second;
        };
        s.clock = &clock_;
        s.sleeper = &sleeper_;
        // The tests count each call as one refresh pass, and on_nonce can fail that pass or change
        // files first. The value is 63 'a's plus the count's last digit, 64 characters; for
        // example, call 12 ends in "a2".
        s.nonce = [this]() -> UpdateResult<std::string> {
            ++nonces_;
            if (on_nonce) {
                if (auto e = on_nonce(nonces_)) return std::unexpected(*e);
            }
            return std::string(63, 'a') + std::to_string(nonces_ % 10);
        };
        s.start = [this](const ChildCommand& c) -> UpdateResult<void> {
            // Also records whether the store could be opened at that moment. The temporary store
            // closes at the end of that statement, so probing never keeps the lock.
            started_.push_back(c);
            // What starts next opens the store itself.
            store_free_at_start_.push_back(open_store(store_root()).has_value());
            return {};
        };
        s.report = [this](std::string_view line) { lines_.emplace_back(line); };
        return s;
    }

    void check() {
        // Exit codes are recorded rather than acted on; the list stays empty when the check ends
        // without exiting.
        run_launcher_check(settings(), [this](int code) { exit_codes_.push_back(code); });
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // Collects dot-named entries left in the receipts and install folders. With an error code,
        // a missing folder yields no entries instead of throwing.
        for (const fs::path& folder : {receipts(), install()}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.path().filename().string().starts_with(".")) names.push_back(e.path().string());
        }
        return names;
    }

    static void expect_without_handshake(const ChildCommand& c) {
        // Every started child gets null output, no working folder, and these four variables
        // removed, in this order.
        EXPECT_TRUE(c.options.null_output);
        EXPECT_TRUE(c.options.working_folder.empty());
        EXPECT_EQ(c.options.unset_env,
                  (std::vector<std::string>{root_variable, health_variable, nonce_variable, version_variable}));
    }

    TempDir dir_;
    ReleaseSigner signer_;
    FakeClock clock_;
    SteppingSleeper sleeper_{clock_};
    std::string committed_bytes_ = "committed program 2.0";
    Release committed_;
    // The root variable starts set, so the check sees a supervised run unless a case erases it or
    // points it elsewhere.
    std::map<std::string, std::string> env_{{root_variable, (dir_.path() / "updates" / "installation").string()}};
    std::function<std::optional<UpdateError>(int)> on_nonce;
    int nonces_ = 0;
    std::vector<ChildCommand> started_;
    std::vector<bool> store_free_at_start_;
    std::vector<std::string> lines_;
    std::vector<int> exit_codes_;
};

TEST_F(LauncherRefreshTest, TheCheckHandsAStaleLauncherToTheRefreshModeOnceTheJournalCommits) {
    // Started before the supervisor committed it: the check polls.
    commit(std::nullopt);
    // The commit lands during the seventh poll, so exactly seven waits happen before the check
    // hands off to the refresh mode.
    sleeper_.on_sleep = [this](std::size_t count) {
        if (count == 7) commit(committed_);
    };
    check();
    EXPECT_EQ(sleeper_.slept, std::vector<std::chrono::milliseconds>(7, launcher_check_poll));
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, committed_exe());
    EXPECT_EQ(started_[0].args, std::vector<std::string>{"--refresh-launcher"});
    EXPECT_TRUE(started_[0].options.set_env.empty());
    expect_without_handshake(started_[0]);
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

TEST_F(LauncherRefreshTest, TheCheckEndsQuietlyWhenUpToDateOrNeverCommitted) {
    // Never committed: 12 s of polls, then nothing.
    commit(std::nullopt);
    check();
    // With nothing ever committed, the check polls until its deadline and then ends without
    // starting, printing or exiting.
    EXPECT_EQ(sleeper_.slept.size(), 120u);
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(exit_codes_.empty());

    // The launcher already is the committed program: nothing written or started.
    commit(committed_);
    // Once the launcher's bytes equal the committed program, the check finds nothing to do at
    // once: no poll, and no receipts folder is created.
    write_text(launcher(), committed_bytes_);
    sleeper_.slept.clear();
    check();
    EXPECT_TRUE(sleeper_.slept.empty());
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    EXPECT_TRUE(exit_codes_.empty());
    EXPECT_FALSE(fs::exists(receipts()));
}

TEST_F(LauncherRefreshTest, TheCheckReportsWhyItCannotJudgeTheLauncher) {
    // A copy of the committed release run from elsewhere.
    fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Copies both the program and its release file, so the copy is a complete release but at a
    // path other than the store's.
    fs::copy_file(committed_exe(), elsewhere / executable_name);
    fs::copy_file(committed_exe().parent_path() / release_file_name, elsewhere / release_file_name);

    struct Case {
        const char* name;
        std::function<void(LauncherRefreshSettings&)> edit;
        std::string line; // empty: quiet
    };
    const Case cases[] = {
        {"copy elsewhere", [&](LauncherRefreshSettings& s) { s.running = elsewhere / executable_name; },
         std::string(handoff_line_prefix) + running_path_mismatch_text},
        {"no update folder", [](LauncherRefreshSettings& s) { s.update_dir.reset(); },
         std::string(handoff_line_prefix) + missing_update_dir_text},
        {"not supervised", [this](LauncherRefreshSettings&) { env_.erase(root_variable); },
         std::string(handoff_line_prefix) + not_managed_release_text},
        {"another store", [this](LauncherRefreshSettings&) { env_[root_variable] = dir_.path().string(); }, ""},
        {"no install location",
         [this](LauncherRefreshSettings&) { fs::remove(update_dir() / install_location_file_name); },
         std::string(handoff_line_prefix) + (update_dir() / install_location_file_name).string() + ": " +
             std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits the environment or the install-location file, so both are restored
        // before the next case.
        auto saved_env = env_;
        lines_.clear();
        LauncherRefreshSettings s = settings();
        c.edit(s);
        run_launcher_check(s, [this](int code) { exit_codes_.push_back(code); });
        // A reported line is the handoff prefix plus the reason; "another store" expects silence.
        EXPECT_EQ(lines_, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        env_ = saved_env;
        write_text(update_dir() / install_location_file_name, install().string() + std::string(1, '\0'));
    }
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(exit_codes_.empty());
}

TEST_F(LauncherRefreshTest, TheRefreshFilesTheReceiptReplacesTheLauncherAndStartsIt) {
    // A busy pass is tried again with the store still open.
    on_nonce = [](int n) -> std::optional<UpdateError> {
        if (n <= 2) return UpdateError::io(EBUSY, "launcher");
        return std::nullopt;
    };
    run_launcher_refresh(settings());
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    EXPECT_EQ(sleeper_.slept, std::vector<std::chrono::milliseconds>(2, refresh_retry_wait));

    EXPECT_EQ(read_text(launcher()), committed_bytes_);
    EXPECT_EQ(fs::status(launcher()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The receipts folder is owner-only, and the receipt, named after the release hash, is owner
    // read-write and copies the release file.
    EXPECT_EQ(fs::status(receipts()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(receipts() / (committed_.sha256 + ".json")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(receipts() / (committed_.sha256 + ".json")),
              read_text(committed_exe().parent_path() / release_file_name));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, launcher());
    EXPECT_TRUE(started_[0].args.empty());
    EXPECT_TRUE(started_[0].options.set_env.empty());
    expect_without_handshake(started_[0]);
    EXPECT_EQ(store_free_at_start_, std::vector<bool>{true});

    // Run again: the launcher is current, so nothing is started or written.
    started_.clear();
    // The receipts are removed, so an empty folder afterwards shows that the second run wrote
    // nothing.
    fs::remove_all(receipts());
    run_launcher_refresh(settings());
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(lines_.empty());
    EXPECT_FALSE(fs::exists(receipts()));
}

TEST_F(LauncherRefreshTest, ALauncherChangedDuringTheRefreshIsLeftAndTheReleaseStartsDeferred) {
    // Between the check and the copy someone puts another launcher in place.
    on_nonce = [this](int n) -> std::optional<UpdateError> {
        // The launcher changes during the first pass, after it was judged stale but before it is
        // replaced.
        if (n == 1) write_text(launcher(), "reinstalled launcher");
        return std::nullopt;
    };
    run_launcher_refresh(settings());
    EXPECT_EQ(lines_, std::vector<std::string>{std::string(deferred_line_prefix) + launcher_changed_text});
    EXPECT_EQ(read_text(launcher()), "reinstalled launcher");
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    // The receipt already filed stays.
    EXPECT_TRUE(fs::exists(receipts() / (committed_.sha256 + ".json")));

    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, committed_exe());
    EXPECT_TRUE(started_[0].args.empty());
    // The deferral variable makes launcher_check_due false in the started release, so that start
    // does not hand off to the refresh again.
    EXPECT_EQ(started_[0].options.set_env,
              (std::vector<std::pair<std::string, std::string>>{{defer_refresh_variable, "1"}}));
    expect_without_handshake(started_[0]);
    EXPECT_EQ(store_free_at_start_, std::vector<bool>{true});
}

TEST_F(LauncherRefreshTest, AStillBusyPassIsDeferredAtTheDeadline) {
    // Every pass is busy, so retries run until the deadline and the last error is what gets
    // reported.
    on_nonce = [](int) -> std::optional<UpdateError> { return UpdateError::io(ETXTBSY, "launcher"); };
    run_launcher_refresh(settings());
    EXPECT_EQ(sleeper_.slept.size(), 80u); // every 150 ms for 12 s
    ASSERT_EQ(lines_.size(), 1u);
    // The deferred line carries the last error as "<name>: <strerror>", and the committed release
    // is still started.
    EXPECT_EQ(lines_[0], std::string(deferred_line_prefix) + "launcher: " + std::strerror(ETXTBSY));
    EXPECT_EQ(read_text(launcher()), "launcher 1.0");
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, committed_exe());
}

TEST_F(LauncherRefreshTest, AStoreHeldForTwelveSecondsEndsTheRefreshWithNothingStarted) {
    // The test keeps this store open throughout, so every open by the refresh fails with
    // would-block until the deadline. That is reported with the refresh prefix, not the deferred
    // one.
    auto held = open_store(store_root());
    ASSERT_TRUE(held);
    run_launcher_refresh(settings());
    EXPECT_EQ(sleeper_.slept.size(), 80u);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], std::string(refresh_line_prefix) + (held->root / update_lock_name).string() + ": " +
                             std::strerror(EWOULDBLOCK));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(read_text(launcher()), "launcher 1.0");
}

TEST_F(LauncherRefreshTest, TheRefreshRunsOnlyFromTheCommittedRelease) {
    // Any other program (here a stored release not committed) is no helper:
    // the replacement is deferred, and starting the committed release fails too.
    Release other = store_program("another program", 3, false);
    LauncherRefreshSettings s = settings();
    // Release 3 is staged but the journal's current stays release 5, so this program is stored yet
    // not committed.
    s.running = store_root() / versions_name / ("3-" + other.sha256) / executable_name;
    run_launcher_refresh(s);
    EXPECT_EQ(lines_, (std::vector<std::string>{std::string(deferred_line_prefix) + helper_not_committed_text,
                                                std::string(refresh_line_prefix) + helper_not_committed_text}));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(read_text(launcher()), "launcher 1.0");
}

} // namespace
} // namespace vade::update
