/*
 * Checks run_process, which starts a program with an argument list, a deadline in whole seconds
 * and a CancelFlag, and returns either the exit code with stdout and stderr or a user-facing error
 * text. It also checks check_tool_exit, which turns such a result into stdout or a refusal. Fake
 * tools are scripted through a table in a FakeToolFolder and append each call to the log named by
 * FAKE_TOOL_LOG, which the fixture sets before each test and clears after it. The tree tests make
 * the fake start a grandchild that holds the pipes and write both pids to a file, so each test can
 * confirm that the deadline or the cancel ended both processes.
 */
#include "tools/tool_runner.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/fake_tools.h"
#include "support/hang_bound.h"
#include "support/process_probe.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::FakeToolFolder;
using testing::TempDir;

// One text serves both streams: overflowing stdout and overflowing stderr must give the same
// error.
constexpr const char* over_cap = "A resposta da ferramenta excedeu o limite.";

class ToolRunnerTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Declared after tmp because members are initialized in declaration order and this reads tmp's
    // path.
    FakeToolFolder tools{tmp.path() / "bin"};
    std::filesystem::path log = tmp.path() / "calls.log";
    // Every fake started by run_process inherits this variable, which is how logged_calls can
    // later see the exact argument lists.
    void SetUp() override { ::setenv("FAKE_TOOL_LOG", log.c_str(), 1); }
    void TearDown() override { ::unsetenv("FAKE_TOOL_LOG"); }

    // The fake writes the child pid and then the grandchild pid here, and expect_tree_ended reads
    // them in that order.
    std::filesystem::path pid_file = tmp.path() / "pids";

    // A fake that starts a grandchild holding both pipes for longer than any
    // test waits, then behaves as `fields` say.
    std::filesystem::path tree(const std::string& fields) {
        // "call: *" matches any arguments, and the caller's fields are appended last so they join
        // this same entry.
        tools.table("call: *\ngrandchild-ms: " + testing::outliving_ms() + "\npid-file: " + pid_file.string() + "\n" + fields);
        return tools.install("tool");
    }
    void expect_tree_ended() {
        std::ifstream in(pid_file);
        // Both start at zero, so a missing or short pid file leaves grandchild at 0 and fails the
        // ASSERT before ends_soon is asked about pid 0.
        pid_t child = 0, grandchild = 0;
        in >> child >> grandchild;
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(testing::ends_soon(child));
        EXPECT_TRUE(testing::ends_soon(grandchild));
    }
};

// The caps are 4194304 bytes (4 MiB) for stdout and 262144 bytes (256 KiB) for stderr: exactly the
// cap passes and one byte more fails.
TEST_F(ToolRunnerTest, OutputsCodesAndCapsAsTheCallerSeesThem) {
    // The escaped "\\n" and "\\x.." reach the table as text and the fake expands them, which is
    // why the expected stdout is "out\n".
    tools.table(
        "call: tool three\nstdout: out\\n\nstderr: err\\n\nexit: 3\n"
        "call: tool at-cap\nstdout-fill: 4194304\n"
        "call: tool over-cap\nstdout-fill: 4194305\n"
        "call: tool stderr-at-cap\nstderr-fill: 262144\n"
        "call: tool stderr-over-cap\nstdout: small\nstderr-fill: 262145\n"
        "call: tool bad-utf8\nstdout: a\\xC3\\x28b\\xFF\nstderr: \\xE2\\x82\n"
        "call: tool crash\nsignal: 11\n");
    auto tool = tools.install("tool");
    CancelFlag cancel;

    // A flag that is never raised is reused for every call, and 10 seconds leaves room for the 4
    // MiB fill.
    auto three = run_process(tool, {"three"}, 10, cancel);
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->code, 3);
    EXPECT_EQ(three->stdout, "out\n");
    EXPECT_EQ(three->stderr, "err\n");

    auto at_cap = run_process(tool, {"at-cap"}, 10, cancel);
    ASSERT_TRUE(at_cap) << at_cap.error();
    EXPECT_EQ(at_cap->stdout.size(), 4194304u);
    auto err_at_cap = run_process(tool, {"stderr-at-cap"}, 10, cancel);
    ASSERT_TRUE(err_at_cap) << err_at_cap.error();
    EXPECT_EQ(err_at_cap->stderr.size(), 262144u);

    EXPECT_EQ(run_process(tool, {"over-cap"}, 10, cancel).error(), over_cap);
    // Stderr overflow fails the whole call even though stdout stays small.
    EXPECT_EQ(run_process(tool, {"stderr-over-cap"}, 10, cancel).error(), over_cap);

    auto lossy = run_process(tool, {"bad-utf8"}, 10, cancel);
    ASSERT_TRUE(lossy) << lossy.error();
    // Traced: C3 starts a two-byte sequence but 28 is no continuation byte, so C3 alone becomes
    // U+FFFD (EF BF BD) and "(" survives. FF is never valid and gives a second U+FFFD. On stderr,
    // the truncated E2 82 collapses into a single U+FFFD.
    EXPECT_EQ(lossy->stdout, "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
    EXPECT_EQ(lossy->stderr, "\xEF\xBF\xBD");

    auto crash = run_process(tool, {"crash"}, 10, cancel);
    ASSERT_TRUE(crash) << crash.error();
    // A tool killed by signal 11 reports 128 + 11 = 139 rather than an error, so callers see it as
    // an ordinary nonzero code.
    EXPECT_EQ(crash->code, 128 + 11);
}

TEST_F(ToolRunnerTest, ArgumentsReachTheToolUntouched) {
    tools.table("call: *\n");
    auto tool = tools.install("adb");
    // The shell characters, the semicolon and the quote arrive at the fake as given, so no shell
    // stands between run_process and the tool. The log joins the argv entries with spaces.
    auto out = run_process(tool, {"shell", "echo $HOME; rm -rf /", "a\"b"}, 10, CancelFlag{});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(testing::logged_calls(log), std::vector<std::string>{"adb shell echo $HOME; rm -rf / a\"b"});
}

TEST_F(ToolRunnerTest, StartFailuresAndEarlyCancelStartNothing) {
    CancelFlag cancel;
    const char* not_started = "A ferramenta não pôde ser iniciada. Confira a instalação.";
    // A missing file, a non-executable text file and a folder all map to the same start-failure
    // text.
    EXPECT_EQ(run_process(tmp.path() / "missing", {}, 5, cancel).error(), not_started);
    testing::write_text(tmp.path() / "plain.txt", "not a program");
    EXPECT_EQ(run_process(tmp.path() / "plain.txt", {}, 5, cancel).error(), not_started);
    EXPECT_EQ(run_process(tmp.path(), {}, 5, cancel).error(), not_started);

    tools.table("call: *\n");
    auto tool = tools.install("tool");
    cancel.raise();
    EXPECT_EQ(run_process(tool, {"x"}, 5, cancel).error(), "Operação cancelada.");
    // The empty log proves that a flag raised before the call stops the process from ever being
    // started.
    EXPECT_TRUE(testing::logged_calls(log).empty());
}

// A tool that hangs, with a child of its own holding the pipes: the deadline
// ends the whole tree and the call comes back, which it could not do by
// waiting for a tree that outlives the test.
TEST_F(ToolRunnerTest, DeadlineKillsTheWholeTree) {
    auto tool = tree("stdout: partial\ndelay-ms: " + testing::outliving_ms() + "\n");
    auto start = std::chrono::steady_clock::now();
    // A 1-second deadline against a tool delayed far past any test wait.
    auto out = run_process(tool, {}, 1, CancelFlag{});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.error(), "A ferramenta excedeu o tempo de resposta.");
    // At least 1 s shows the deadline was waited out, and staying under hang_bound shows the call
    // did not also wait for the tree to exit.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, testing::hang_bound);
    expect_tree_ended();
}

TEST_F(ToolRunnerTest, CancelKillsTheWholeTree) {
    auto tool = tree("delay-ms: " + testing::outliving_ms() + "\n");
    CancelFlag cancel;
    // Atomic because the raiser thread writes it and the main thread reads it. It is stored before
    // raise(), so by the time a cancelled run_process returns it already holds the raise time.
    std::atomic<std::chrono::steady_clock::time_point> raised_at{};
    // Cancel once the whole tree exists, however slowly a loaded machine starts it.
    std::jthread raiser([&] {
        auto give_up = std::chrono::steady_clock::now() + testing::hang_bound;
        for (;;) {
            std::ifstream in(pid_file);
            pid_t child = 0, grandchild = 0;
            // The loop also gives up at hang_bound, so a tree that never fully starts still gets a
            // cancel instead of hanging the test.
            if ((in >> child >> grandchild && grandchild > 0) || std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(20ms);
        }
        raised_at = std::chrono::steady_clock::now();
        cancel.raise();
    });
    // Only the cancel can end it before the deadline, which only a hang reaches.
    auto out = run_process(tool, {}, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(testing::hang_bound).count()), cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - raised_at.load(), testing::hang_bound);
    EXPECT_EQ(out.error(), "Operação cancelada.");
    expect_tree_ended();
}

// The tool itself ends at once, but what it left behind keeps stdout open:
// the call still ends by the deadline instead of waiting for that descendant,
// which outlives the test.
TEST_F(ToolRunnerTest, DescendantHoldingThePipeCannotHangTheCall) {
    // No delay, so the tool exits at once while its grandchild keeps stdout open. The 1-second
    // deadline must still end the call with the timeout text.
    auto tool = tree("stdout: started\\n\n");
    auto start = std::chrono::steady_clock::now();
    auto out = run_process(tool, {}, 1, CancelFlag{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::hang_bound);
    EXPECT_EQ(out.error(), "A ferramenta excedeu o tempo de resposta.");
    expect_tree_ended();
}

TEST(CheckToolExit, PassesStdoutOnlyOnZero) {
    // On code 0 the stdout is returned and stderr is ignored, even when it holds text.
    EXPECT_EQ(check_tool_exit({0, "ok", "warn"}).value(), "ok");
    EXPECT_EQ(check_tool_exit({3, "ok", "why"}).error(),
              "A ferramenta recusou a operação (código 3). Confira cabo, confiança e permissões.");
    // 0xC0000005 cast to int32 is 3221225477 - 4294967296 = -1073741819, and the message prints
    // the code signed.
    EXPECT_EQ(check_tool_exit({static_cast<std::int32_t>(0xC0000005u), "", ""}).error(),
              "A ferramenta recusou a operação (código -1073741819). Confira cabo, confiança e permissões.");
}

} // namespace
} // namespace vade
