#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/hang_bound.h"
#include "support/release_signer.h"
#include "update/release_transport.h"
#include "update/supervisor.h"
#include "vade_config.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;
using Kind = UpdateError::Kind;

// Time moves only once the fake release has done its act (its ".done" file
// exists): a deadline can then pass at once, and never before the child
// has had its say. Until then each poll really waits a little.
class ActGatedSleeper final : public Sleeper {
public:
    ActGatedSleeper(FakeClock& clock, fs::path done) : clock_(clock), done_(std::move(done)) {}
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>&, std::chrono::milliseconds) override {
        if (advance_after_act && fs::exists(done_)) {
            clock_.advance(d);
        } else {
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool advance_after_act = true;

private:
    FakeClock& clock_;
    fs::path done_;
};

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        script_ = dir_.path() / "script";
        ::setenv("VADE_FAKE_RELEASE_SCRIPT", script_.c_str(), 1);
        auto store = open_store(dir_.path() / "installation");
        ASSERT_TRUE(store) << store.error().text;
        store_ = std::move(*store);
        store_.trust_key = signer_.trust_key();
        store_.policy = ReleaseSigner::policy();
        store_.startup_timeout = 45s;
        store_.clock = &clock_;
        store_.sleeper = &sleeper_;
        store_.progress = [this](std::string_view phase, std::uint64_t, std::uint64_t) {
            if (phase != "verifying") phases_.emplace_back(phase);
        };
        candidate_ = stored_release(6);
    }

    // The fake release program, stored under `sequence`.
    Release stored_release(std::uint64_t sequence) {
        std::string program = read_text(VADE_FAKE_RELEASE);
        Release r = ReleaseSigner::valid_release(sequence);
        r.version = config::version;
        r.sha256 = sha256_hex(program);
        r.length = program.size();
        auto staged = fetch_release_package(store_, signer_.envelope(r), r, fs::path(VADE_FAKE_RELEASE), nullptr);
        EXPECT_TRUE(staged) << staged.error().text;
        return r;
    }

    void act(const std::string& mode) { write_text(script_, mode + "\n"); }
    std::string act_report() const { return read_text(fs::path(script_.string() + ".done")); }
    // Gone from the process table: ended and reaped.
    bool reaped() const {
        std::string report = act_report();
        auto space = report.find(' ');
        return space != std::string::npos && !fs::exists("/proc/" + std::to_string(std::stol(report.substr(space + 1))));
    }

    State journal_state() const { return load_journal(store_.root).value().state; }

    TempDir dir_;
    fs::path script_;
    ReleaseSigner signer_;
    FakeClock clock_;
    ActGatedSleeper sleeper_{clock_, dir_.path() / "script.done"};
    UpdateStore store_;
    Release candidate_;
    std::vector<std::string> phases_;
};

TEST_F(SupervisorTest, AReadyCandidateBecomesCurrentAndKeepsRunning) {
    act("ready");
    sleeper_.advance_after_act = false;
    auto outcome = activate_release(store_, candidate_);
    ASSERT_TRUE(outcome) << outcome.error().text;
    ASSERT_EQ(outcome->kind, ActivationOutcome::Kind::ready);
    ASSERT_TRUE(outcome->child);
    // Started in its own folder.
    EXPECT_EQ(act_report(), "ready " + std::to_string(outcome->child->pid()) + " " +
                                release_directory(store_.root, candidate_)->string() + "\n");
    EXPECT_FALSE(outcome->child->try_wait().value());
    State state = journal_state();
    EXPECT_EQ(state.current, candidate_);
    EXPECT_EQ(state.trial, std::nullopt);
    EXPECT_TRUE(state.failed.empty());
    EXPECT_EQ(store_.state, state);
    EXPECT_EQ(phases_, (std::vector<std::string>{"launching", "ready"}));
    outcome->child->kill_group();
    (void)outcome->child->wait();
    EXPECT_TRUE(reaped());
}

// Each way a candidate fails: rejected, the child reaped, the trial cleared
// and the sequence listed as failed.
struct FailedStart {
    const char* mode;
    Kind kind;
    const char* text;
};

TEST_F(SupervisorTest, ACandidateThatFailsIsStoppedAndListedAsFailed) {
    const FailedStart cases[] = {
        {"sleep", Kind::startup_timeout, "candidate startup timed out"},
        {"crlf", Kind::startup_timeout, "candidate startup timed out"},
        {"upper", Kind::startup_timeout, "candidate startup timed out"},
        {"other-pid", Kind::startup_timeout, "candidate startup timed out"},
        {"hold", Kind::startup_timeout, "candidate startup timed out"},
        {"exit", Kind::message, exited_before_ready_text},
    };
    std::uint64_t sequence = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(script_.string() + ".done");
        act(c.mode);
        // An exit is seen in real time; a deadline only after the act.
        sleeper_.advance_after_act = c.kind == Kind::startup_timeout;
        Release candidate = stored_release(++sequence);
        phases_.clear();
        auto start = clock_.now();
        auto outcome = activate_release(store_, candidate);
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(outcome->kind, ActivationOutcome::Kind::rejected);
        EXPECT_FALSE(outcome->child);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->kind, c.kind) << outcome->error->text;
        EXPECT_EQ(outcome->error->text, c.text);
        if (c.kind == Kind::startup_timeout) {
            EXPECT_GE(outcome->error->elapsed, 45s);
            EXPECT_GE(clock_.now() - start, 45s);
        }
        State state = journal_state();
        EXPECT_EQ(state.trial, std::nullopt);
        EXPECT_EQ(state.current, std::nullopt);
        EXPECT_EQ(state.failed.back(), candidate.sequence);
        EXPECT_EQ(phases_, (std::vector<std::string>{"launching", "recovering"}));
        EXPECT_TRUE(reaped());
    }
    EXPECT_EQ(journal_state().failed.size(), std::size(cases));
}

// A process that is ending gives up the wait: the candidate (silent until
// then) is stopped and reaped, and it is neither on trial nor failed, so the
// next start tries it again.
TEST_F(SupervisorTest, AStopEndsTheWaitWithoutFailingTheCandidate) {
    act("sleep");
    sleeper_.advance_after_act = false;
    std::thread stopper([this] {
        const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
        while (!fs::exists(script_.string() + ".done") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        store_.stop.raise();
    });
    auto outcome = activate_release(store_, candidate_);
    stopper.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, Kind::stopped);
    EXPECT_EQ(outcome.error().text, "update stopped");
    State state = journal_state();
    EXPECT_EQ(state.trial, std::nullopt);
    EXPECT_EQ(state.current, std::nullopt);
    EXPECT_TRUE(state.failed.empty());
    EXPECT_EQ(store_.state, state);
    EXPECT_TRUE(reaped());
}

TEST_F(SupervisorTest, ADeletedExecutableIsUnavailableAndTheCandidateFailed) {
    act("ready");
    fs::remove(*release_directory(store_.root, candidate_) / executable_name);
    auto outcome = activate_release(store_, candidate_);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->kind, ActivationOutcome::Kind::rejected);
    EXPECT_EQ(outcome->error->kind, Kind::executable_unavailable);
    EXPECT_EQ(outcome->error->text, "verified executable is missing or inaccessible");
    State state = journal_state();
    EXPECT_EQ(state.trial, std::nullopt);
    EXPECT_EQ(state.failed, std::vector<std::uint64_t>{candidate_.sequence});
}

TEST_F(SupervisorTest, AReadyCandidateWhoseCommitFailsIsStopped) {
    act("ready");
    sleeper_.advance_after_act = false;
    fs::path journal = journal_path(store_.root);
    // Once the trial is on disk (the launch begins), the journal becomes unwritable.
    store_.progress = [&](std::string_view phase, std::uint64_t, std::uint64_t) {
        if (phase != "launching") return;
        fs::remove(journal);
        fs::create_directory(journal);
    };
    auto outcome = activate_release(store_, candidate_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, Kind::io) << outcome.error().text;
    EXPECT_EQ(store_.state.current, std::nullopt);
    EXPECT_EQ(store_.state.trial, candidate_);
    EXPECT_TRUE(reaped());
}

TEST_F(SupervisorTest, LaunchingTheCurrentReleaseChangesNoJournal) {
    act("ready");
    sleeper_.advance_after_act = false;
    auto child = launch_candidate(store_, candidate_);
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_FALSE(fs::exists(journal_path(store_.root)));
    EXPECT_EQ(phases_, (std::vector<std::string>{"launching"}));
}

// The release's output lands in the data root's log, private; the next start
// moves it aside, keeping only its newest bytes, and a link planted at the
// log's name is never written through.
TEST_F(SupervisorTest, AReleasesOutputIsKeptPrivateWithOnlyTheNewestOfThePreviousStart) {
    const fs::path logs = dir_.path() / "data" / "logs";
    const fs::path log = logs / output_log_name;
    const fs::path previous = logs / previous_output_log_name;
    store_.output_log_folder = logs;
    act("ready");
    sleeper_.advance_after_act = false;
    auto mode_of = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
    auto launch = [&] {
        auto child = launch_candidate(store_, candidate_);
        EXPECT_TRUE(child) << child.error().text;
        std::string pid = std::to_string(child->pid());
        child->kill_group();
        (void)child->wait();
        return pid;
    };

    std::string first = launch();
    EXPECT_EQ(read_text(log), "out ready " + first + "\nerr ready " + first + "\n");
    EXPECT_EQ(mode_of(log), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode_of(logs), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(previous));

    // A long run's output: only its newest bytes, the end among them, are kept.
    const std::string tail = "the last words\n";
    write_text(log, std::string(output_log_cap * 3 + 12345, 'x') + tail);
    std::string second = launch();
    std::string kept = read_text(previous);
    EXPECT_EQ(kept.size(), output_log_cap);
    EXPECT_TRUE(kept.ends_with(tail));
    EXPECT_EQ(mode_of(previous), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(log), "out ready " + second + "\nerr ready " + second + "\n");

    const fs::path outside = dir_.path() / "outside.txt";
    write_text(outside, "not the log\n");
    fs::remove(log);
    fs::create_symlink(outside, log);
    std::string third = launch();
    EXPECT_EQ(read_text(outside), "not the log\n");
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(read_text(log), "out ready " + third + "\nerr ready " + third + "\n");
}

// Until the launch returns, or for the hang bound: a release held up by its
// own output never sends its line, and with the fake clock still the wait
// would never end by itself.
class StopOnHang {
public:
    explicit StopOnHang(const CancelFlag& stop)
        : thread_([this, stop] {
              std::unique_lock lock(mu_);
              if (!cv_.wait_for(lock, testing::hang_bound, [&] { return done_; })) stop.raise();
          }) {}
    ~StopOnHang() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// What the fake release's "flood" mode writes after its first two lines.
std::string flood_lines() {
    std::string lines;
    char line[32];
    for (int i = 0; i < 250000; ++i) lines.append(line, std::snprintf(line, sizeof line, "line %07d\n", i));
    return lines + "the last words\n";
}

// A release that writes on and on: the folder holds its newest output in
// two files at most, each within the cap and private; the older file is
// this start's own earlier output, so together they are one unbroken tail.
TEST_F(SupervisorTest, AReleaseThatWritesPastTheCapKeepsOnlyItsNewestOutputInTwoPrivateFiles) {
    const fs::path logs = dir_.path() / "data" / "logs";
    store_.output_log_folder = logs;
    act("flood");
    sleeper_.advance_after_act = false;
    std::string pid;
    {
        StopOnHang bound(store_.stop);
        auto child = launch_candidate(store_, candidate_);
        ASSERT_TRUE(child) << child.error().text;
        pid = std::to_string(child->pid());
        child->kill_group();
        ASSERT_TRUE(child->wait());
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs)) {
        names.push_back(entry.path().filename());
        EXPECT_EQ(fs::symlink_status(entry).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{output_log_name, previous_output_log_name}));
    const std::string current = read_text(logs / output_log_name);
    const std::string previous = read_text(logs / previous_output_log_name);
    EXPECT_LE(current.size(), output_log_cap);
    EXPECT_LE(previous.size(), output_log_cap);
    EXPECT_GT(previous.size() + current.size(), output_log_cap);
    const std::string written = "out flood " + pid + "\nerr flood " + pid + "\n" + flood_lines();
    EXPECT_TRUE(written.ends_with(previous + current));
}

// A folder the lab cannot write to: the output is read all the same and
// dropped, so a release that writes more than a pipe holds still gets to
// send its line, and nothing lands anywhere.
TEST_F(SupervisorTest, AReleaseWhoseOutputCannotBeKeptStillStarts) {
    const fs::path blocker = dir_.path() / "data";
    write_text(blocker, "a file where the folder should be\n");
    store_.output_log_folder = blocker / "logs";
    act("flood");
    sleeper_.advance_after_act = false;
    StopOnHang bound(store_.stop);
    auto child = launch_candidate(store_, candidate_);
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(act_report().substr(0, act_report().find(' ')), "flood");
    EXPECT_FALSE(child->try_wait().value());
    child->kill_group();
    EXPECT_TRUE(child->wait());
    EXPECT_EQ(read_text(blocker), "a file where the folder should be\n");
}

} // namespace
} // namespace vade::update
