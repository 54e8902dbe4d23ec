#include "records/pdf_print.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/adopted_children.h"
#include "platform/files.h"
#include "platform/linux/proc_stat.h"
#include "platform/print_browser.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A browser as a shell script: it makes a folder in its TMPDIR, as Chromium
// makes its singleton's and leaves it when killed, notes its pid, starts a
// helper in its group and one that leaves the group for a session of its
// own, then behaves as `body` says. "$out" is the --print-to-pdf path;
// "$gate" a pipe that a line from the test opens.
fs::path fake_browser(const fs::path& dir, const fs::path& pid_file, const fs::path& gate, std::string_view body) {
    fs::create_directories(dir);
    auto script = dir / "chromium";
    testing::write_text(script, "#!/bin/sh\n"
                                "for a; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
                                "gate='" + gate.string() + "'\n"
                                "mkdir -m 700 \"${TMPDIR:-/tmp}/org.chromium.Chromium.$$\"\n"
                                "echo $$ > '" + pid_file.string() + ".tmp'\n"
                                "sleep 900 & echo $! >> '" + pid_file.string() + ".tmp'\n"
                                "setsid sleep 900 & echo $! >> '" + pid_file.string() + ".tmp'\n"
                                "mv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'\n" +
                                std::string(body) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Nothing the browser started is alive: not its pids, nothing in its group,
// nothing whose parent was one of them.
void expect_nothing_left(const std::vector<pid_t>& pids) {
    ASSERT_FALSE(pids.empty());
    // The browser's processes would live for a quarter of an hour: only the
    // print's own kill ends them within the bound.
    for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid)) << "pid " << pid;
    std::set<pid_t> set(pids.begin(), pids.end());
    // Those the test knows by pid have ended; the others that the same kill
    // reached (a foreground child of the script, say) may still be on their
    // way out, and are waited for as well. One that the kill missed lives on
    // past the bound.
    for (const auto& r : all_proc_stats()) {
        if (r.state == 'Z' || (r.pgrp != pids.front() && !set.contains(r.ppid))) continue;
        if (testing::ends_soon(r.pid)) continue;
        EXPECT_NE(r.pgrp, pids.front()) << "pid " << r.pid << " in the browser's group";
        EXPECT_FALSE(set.contains(r.ppid)) << "pid " << r.pid << " child of " << r.ppid;
    }
}

// While this lives, TMPDIR is a fresh empty folder of the test's: the
// user's temporary folder, which a print must leave as it found it.
class UserTemp {
public:
    explicit UserTemp(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        if (const char* v = std::getenv("TMPDIR")) old_ = v;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    UserTemp(const UserTemp&) = delete;
    UserTemp& operator=(const UserTemp&) = delete;
    ~UserTemp() { old_ ? ::setenv("TMPDIR", old_->c_str(), 1) : ::unsetenv("TMPDIR"); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    fs::path folder_;
    std::optional<std::string> old_;
};

// The print's time. Its clock stands still until `may_run` says the browser
// has got where the case needs it; from then on each of the print's sleeps
// moves the clock by what it asked. Every sleep is a short real pause, so
// the browser's script runs meanwhile, and `at_sleep` lets a case act
// between two polls. How long any of it takes in real time never matters.
class PrintTime final : public Sleeper {
public:
    testing::FakeClock clock;
    std::function<bool()> may_run = [] { return true; };
    std::function<void()> at_sleep;

    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop, std::chrono::milliseconds) override {
        if (stop && stop()) return false;
        if (at_sleep) at_sleep();
        // A case whose event never comes fails by its outcome, not by hanging.
        if (!running_) running_ = may_run() || std::chrono::steady_clock::now() > give_up_;
        if (running_) clock.advance(d);
        std::this_thread::sleep_for(1ms);
        return true;
    }

private:
    bool running_ = false;
    const std::chrono::steady_clock::time_point give_up_ = std::chrono::steady_clock::now() + 120s;
};

struct Print {
    testing::TempDir tmp;
    UserTemp user_temp{tmp.path() / "user-tmp"};
    fs::path pid_file = tmp.path() / "pids";
    fs::path gate = tmp.path() / "gate";
    int gate_fd = -1;
    PrintTime time;
    PdfPrintOptions options;
    explicit Print(std::string_view body) {
        options.browser = fake_browser(tmp.path() / "bin", pid_file, gate, body);
        options.print_limit = 1500ms;
        options.stop_limit = 5s;
        options.clock = &time.clock;
        options.sleeper = &time;
        // Open for both ends, so neither the script's read nor our write waits for the other side to open.
        if (::mkfifo(gate.c_str(), 0600) == 0) gate_fd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Print() {
        if (gate_fd >= 0) ::close(gate_fd);
    }
    std::expected<std::string, std::string> run(std::string_view content = "<p>Relatório</p>") {
        CancelFlag cancel;
        return write_export(tmp.path() / "ws", cancel, content, options);
    }
    bool exports_empty() const { return fs::is_empty(tmp.path() / "ws" / "exports"); }

    // The browser and its two helpers, once all three have started.
    std::vector<pid_t> started() const {
        std::vector<pid_t> pids;
        std::istringstream in(testing::read_text(pid_file));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids.size() == 3 ? pids : std::vector<pid_t>{};
    }
    bool browser_ended() const {
        auto pids = started();
        return !pids.empty() && testing::process_ended(pids.front());
    }
    void open_gate() const { (void)!::write(gate_fd, "\n", 1); }

    // Time runs once `ready` holds, and from the second poll after the
    // browser's helpers had all started (so the print has noted them while
    // the browser lived), `then` runs once.
    void when_started(std::function<void()> then, std::function<bool()> ready) {
        time.at_sleep = [this, then = std::move(then), seen = 0]() mutable {
            if (seen < 2 && !started().empty() && ++seen == 2 && then) then();
        };
        time.may_run = std::move(ready);
    }
};

TEST(PdfPrint, EachWayTheBrowserFailsGivesItsSentenceAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        const char* body;
        std::string_view sentence;
        bool gated;          // the browser goes on once the print has noted its helpers
        const char* shows;   // time runs once the output holds this; null: once the browser is where it waits
    };
    const Case cases[] = {
        {"never finishes", "sleep 900", pdf_timed_out, false, nullptr},
        {"ends without output", "read _ < \"$gate\"; exit 0", pdf_timed_out, true, nullptr},
        {"truncated PDF", "printf '%%PDF-1.4\\npartial' > \"$out\"; sleep 900", pdf_timed_out, false, "partial"},
        {"crash", "read _ < \"$gate\"; kill -SEGV $$", pdf_timed_out, true, nullptr},
        // Time never has to run: the answer comes from the file alone.
        {"not a PDF", "printf 'garbage\\n%%%%EOF\\n' > \"$out\"; sleep 900", pdf_invalid, false, "never"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Print print(c.body);
        const fs::path out = print.tmp.path() / "ws" / "exports";
        print.when_started(c.gated ? std::function<void()>([&] { print.open_gate(); }) : nullptr, [&] {
            if (print.started().empty()) return false;
            if (c.gated) return print.browser_ended();
            if (!c.shows) return true;
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(out, ec))
                if (e.path().filename() == "report.pdf" && testing::read_text(e.path()).ends_with(c.shows)) return true;
            return false;
        });
        auto pdf = print.run();
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error(), c.sentence);
        expect_nothing_left(print.started());
        EXPECT_TRUE(print.exports_empty());
        EXPECT_EQ(print.user_temp.entries(), std::vector<std::string>{});
    }
}

TEST(PdfPrint, ASlowlyWrittenPdfIsTakenWhole) {
    Print print("printf '%%PDF-1.4\\n' > \"$out\"; sleep 0.3; printf 'corpo\\n%%%%EOF\\n' >> \"$out\"; sleep 900");
    print.time.may_run = [] { return false; };
    auto pdf = print.run();
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(*pdf, "%PDF-1.4\ncorpo\n%%EOF\n");
    expect_nothing_left(print.started());
    EXPECT_TRUE(print.exports_empty());
    EXPECT_EQ(print.user_temp.entries(), std::vector<std::string>{});
}

// An environment's NAME=value entries, from their bytes as /proc shows them.
std::vector<std::string> environment_entries(std::string_view bytes) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < bytes.size();) {
        auto end = std::min(bytes.find('\0', at), bytes.size());
        entries.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

TEST(PdfPrint, TheBrowserGetsTheDocumentAndItsArguments) {
    // What the browser was started with, and where its TMPDIR leads, are
    // written before the arguments, whose file the test waits for.
    Print print("cat /proc/$$/environ > \"$out.env\"\n"
                "{ readlink \"$TMPDIR\"; stat -L -c %a \"$TMPDIR\"; ls -A \"$TMPDIR\"; } > \"$out.tmp\"\n"
                "printf '%s\\n' \"$@\" > \"$out.args\"; sleep 900");
    // The document and arguments are seen through a time-out: the folder is gone afterwards.
    std::string seen_doc, seen_args, seen_env, seen_tmp;
    fs::path seen_folder;
    print.time.may_run = [&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(print.tmp.path() / "ws" / "exports", ec))
            if (e.path().filename() == "report.pdf.args") return true;
        return false;
    };
    print.options.remove_folder = [&](const fs::path& folder) {
        seen_doc = testing::read_text(folder / "report.html");
        seen_args = testing::read_text(folder / "report.pdf.args");
        seen_env = testing::read_text(folder / "report.pdf.env");
        seen_tmp = testing::read_text(folder / "report.pdf.tmp");
        seen_folder = folder;
        std::error_code ec;
        fs::remove_all(folder, ec);
        return !ec;
    };
    auto pdf = print.run("<p>ação</p><meta HTTP-EQUIV=refresh content='0;url=file:///etc/passwd'>");
    ASSERT_FALSE(pdf);
    EXPECT_EQ(seen_doc, std::string(pdf_report_header) +
                            "<p>ação</p><meta data-x-equiv=refresh content='0;url=file:///etc/passwd'>");
    EXPECT_NE(seen_args.find("--headless\n--disable-gpu\n--no-pdf-header-footer\n--no-first-run\n"
                             "--disable-extensions\n--disable-background-networking\n--user-data-dir="),
              std::string::npos)
        << seen_args;
    EXPECT_EQ(seen_args.find("--no-sandbox") != std::string::npos, ::geteuid() == 0);

    // Its environment is ours but for TMPDIR: a folder of its own in the
    // print's, private, empty but for what it made there, named short
    // enough for Chromium's socket beneath it (62 bytes at most).
    std::vector<std::string> ours;
    for (char** e = environ; *e; ++e) ours.emplace_back(*e);
    auto theirs = environment_entries(seen_env);
    auto is_tmpdir = [](const std::string& e) { return e.starts_with("TMPDIR="); };
    auto tmpdir = std::find_if(theirs.begin(), theirs.end(), is_tmpdir);
    ASSERT_NE(tmpdir, theirs.end());
    EXPECT_LE(tmpdir->size() - 7, 62u) << *tmpdir;
    std::erase_if(ours, is_tmpdir);
    std::erase_if(theirs, is_tmpdir);
    EXPECT_EQ(theirs, ours);
    EXPECT_EQ(seen_tmp, (seen_folder / "tmp").string() + "\n700\norg.chromium.Chromium." +
                            std::to_string(print.started().front()) + "\n");
}

TEST(PdfPrint, CancelAndEarlyRefusals) {
    {
        Print print("sleep 900");
        CancelFlag cancel;
        // The cancel comes while the browser runs; the print's time never moves.
        print.time.may_run = [] { return false; };
        print.when_started([cancel]() mutable { cancel.raise(); }, [] { return false; });
        auto pdf = write_export(print.tmp.path() / "ws", cancel, "<p>x</p>", print.options);
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error(), pdf_cancelled);
        expect_nothing_left(print.started());
        EXPECT_TRUE(print.exports_empty());
        EXPECT_EQ(print.user_temp.entries(), std::vector<std::string>{});
    }
    {
        testing::TempDir tmp;
        // No browser on an empty PATH: nothing is made.
        EXPECT_EQ(find_print_browser(""), std::nullopt);
        EXPECT_EQ(find_print_browser((tmp.path() / "none").string()), std::nullopt);
    }
    {
        Print print("sleep 900");
        CancelFlag cancel;
        cancel.raise();
        auto pdf = write_export(print.tmp.path() / "ws", cancel, "<p>x</p>", print.options);
        EXPECT_EQ(pdf.error(), pdf_cancelled);
        EXPECT_FALSE(fs::exists(print.tmp.path() / "ws"));
    }
}

TEST(PdfPrint, TheBrowserIsSearchedEdgeFirst) {
    testing::TempDir tmp;
    auto a = tmp.path() / "a", b = tmp.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    auto place = [](const fs::path& p) {
        testing::write_text(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    place(a / "chromium");
    const std::string list = a.string() + ":" + b.string();
    EXPECT_EQ(find_print_browser(list), a / "chromium");
    place(b / "microsoft-edge-stable");
    EXPECT_EQ(find_print_browser(list), b / "microsoft-edge-stable");
    place(b / "microsoft-edge");
    EXPECT_EQ(find_print_browser(list), b / "microsoft-edge");
}

TEST(PdfPrint, AFolderThatCannotBeRemovedSpoilsEvenAGoodPdf) {
    Print print("printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"; sleep 900");
    // Time is the clean-up's: the print itself never waits long enough to end by it.
    print.options.print_limit = 1h;
    print.options.cleanup_limit = 200ms;
    print.options.remove_folder = [](const fs::path&) {
        errno = EBUSY;
        return false;
    };
    auto pdf = print.run();
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error(), pdf_not_cleaned);
    expect_nothing_left(print.started());
}

TEST(PdfPrint, AWorkspaceTooDeepForTheCommandLineIsRefusedAndLeavesNoFolder) {
    Print print("sleep 900");
    fs::path deep = print.tmp.path();
    for (int i = 0; i < 56; ++i) deep /= std::string(200, 'p');
    auto pdf = write_export(deep, CancelFlag(), "<p>x</p>", print.options);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error(), pdf_too_long);
    EXPECT_FALSE(fs::exists(print.tmp.path() / std::string(200, 'p'))) << "a folder was made";
    EXPECT_FALSE(fs::exists(print.pid_file)) << "the browser was started";
}

TEST(PdfPrint, WaitForPdfReadsTheOutputsLimits) {
    testing::TempDir tmp;
    const auto pdf = tmp.path() / "report.pdf";
    CancelFlag cancel;
    testing::FakeClock clock;
    testing::FakeSleeper sleeper(clock);
    auto wait = [&] { return wait_for_pdf(pdf, cancel, 1s, clock, sleeper, 1ms); };
    auto sized = [&](std::size_t size) {
        std::string body = "%PDF-1.7\n";
        body.resize(size - 6, 'x');
        body += "%%EOF\n";
        return body;
    };
    testing::write_text(pdf, sized(max_pdf_size));
    auto whole = wait();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), max_pdf_size);
    testing::write_text(pdf, sized(max_pdf_size + 1));
    auto over = wait();
    ASSERT_FALSE(over) << "accepted " << over->size() << " bytes";
    EXPECT_EQ(over.error(), pdf_too_large);
    testing::write_text(pdf, "%PDF-1.4\n%%EOF \t\r\n\f");
    EXPECT_EQ(*wait(), "%PDF-1.4\n%%EOF \t\r\n\f");
    testing::write_text(pdf, "%%EOF");
    EXPECT_EQ(wait().error(), pdf_invalid);
    fs::remove(pdf);
    fs::create_directory(pdf);
    EXPECT_EQ(wait().error(), pdf_unreadable);
    // A missing file is waited for until the time is up, and only by the clock.
    fs::remove(pdf);
    EXPECT_EQ(wait().error(), pdf_timed_out);
    EXPECT_EQ(sleeper.slept().size(), 1000u);
}

TEST(PdfPrint, CommandLineRules) {
    EXPECT_EQ(file_url("/tmp/a b/ação%.html"), "file:///tmp/a%20b/a%C3%A7%C3%A3o%25.html");
    EXPECT_EQ(file_url("relative.html"), std::nullopt);
    EXPECT_FALSE(quote_arguments({"a\"b"}));
    EXPECT_FALSE(quote_arguments({std::string("a\0b", 3)}));
    EXPECT_FALSE(quote_arguments({"C:\\dir\\"}));
    EXPECT_EQ(*quote_arguments({"", "a b"}), (std::vector<std::string>{"\"\"", "\"a b\""}));
    // 32,767 units with the terminator: three quoted elements and two spaces.
    std::string a(10'000, 'a'), b(10'000, 'b');
    auto fits = [&](std::size_t c_len) {
        return command_line_fits(*quote_arguments({a, b, std::string(c_len, 'c')}));
    };
    EXPECT_TRUE(fits(32'767 - 1 - 2 - 6 - 20'000));
    EXPECT_FALSE(fits(32'767 - 2 - 6 - 20'000));
    // A character outside the BMP counts two units.
    EXPECT_FALSE(command_line_fits({std::string(32'764, 'x'), "\xF0\x9F\x98\x80"}));
}

TEST(PdfPrint, TheWorkbenchKilledWhilePrintingTakesTheBrowsersGroupAlong) {
    testing::TempDir tmp;
    auto pid_file = tmp.path() / "pids";
    fs::create_directories(tmp.path() / "bin");
    auto script = tmp.path() / "bin" / "chromium";
    // Only helpers in the browser's own group: one that has left it is out of
    // a dead workbench's reach (see platform/print_browser.h).
    testing::write_text(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nsleep 900 & echo $! >> '" +
                                    pid_file.string() + ".tmp'\nmv '" + pid_file.string() + ".tmp' '" +
                                    pid_file.string() + "'\nsleep 900\n");
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::string> args{script.string(), (tmp.path() / "ws").string()};
    auto holder = ChildProcess::spawn(VADE_PDF_HOLDER, args);
    ASSERT_TRUE(holder);
    std::string seen;
    // Said once the browser's group is with the watchdog: killed in the
    // moment between the browser's start and that, the workbench leaves the
    // browser running (platform/process.h), whatever the browser has done.
    ASSERT_TRUE(testing::wait_for_line(holder->stdout_fd(), seen, "printing"));
    auto pids = testing::wait_for_pids(pid_file, 2);
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);
    (void)holder->wait();
    expect_nothing_left(pids);
}

// A tool whose child leaves for a session of its own and outlives it, as an
// adb server does; the child's pid goes to `pid_file`.
fs::path detaching_tool(const fs::path& dir, const fs::path& pid_file, std::string_view lives) {
    fs::create_directories(dir);
    auto script = dir / "detach";
    testing::write_text(script, "#!/bin/sh\nsetsid sleep " + std::string(lives) + " & echo $! > '" + pid_file.string() +
                                    ".tmp'\nmv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Gone from the process table: no zombie of it is left with us.
bool gone_soon(pid_t pid, std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (fs::exists("/proc/" + std::to_string(pid))) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t run_detaching_tool(const fs::path& dir, std::string_view lives) {
    auto pid_file = dir / "detached";
    std::vector<std::string> none;
    auto tool = ChildProcess::spawn(detaching_tool(dir, pid_file, lives), none);
    if (!tool || tool->wait().value_or(-1) != 0) return -1;
    auto pids = testing::wait_for_pids(pid_file, 1);
    return pids.empty() ? -1 : pids.front();
}

TEST(PdfPrint, WhatDetachesDuringOrAfterAPrintLeavesNoZombie) {
    // During the print the detached child comes back to us, and ends after it:
    // the print's time runs only once the tool has run.
    Print print("sleep 900");
    print.options.print_limit = 100ms;
    std::atomic<bool> detached{false};
    print.time.may_run = [&] { return detached.load(); };
    std::thread printing([&] { (void)print.run(); });
    auto browser = testing::wait_for_pids(print.pid_file, 1);
    pid_t during = run_detaching_tool(print.tmp.path() / "during", "3");
    detached = true;
    printing.join();
    ASSERT_FALSE(browser.empty());
    ASSERT_GT(during, 0);
    // The child lives 3 s; only a hang reaches the bound.
    EXPECT_TRUE(gone_soon(during, testing::hang_bound)) << "pid " << during << " left unreaped";

    // After the print nothing comes back to us at all.
    pid_t after = run_detaching_tool(print.tmp.path() / "after", "0.2");
    ASSERT_GT(after, 0);
    EXPECT_TRUE(gone_soon(after, testing::hang_bound)) << "pid " << after << " left unreaped";
}

// A helper that leaves the browser's tree unseen: its parent ends while the
// print takes no look (the test holds the print's first sleep until then),
// so it comes back to the workbench in a session of its own and outlives the
// print's stop. Once the test lets it, long after the print returned, it
// writes through its TMPDIR and says whether that worked.
TEST(PdfPrint, AHelperThatOutlivesThePrintWritesIntoNoOtherFolder) {
    // The helper's parent ends once the helper is in its own session, and
    // the browser says "ready" once that parent has ended.
    Print print("read _ < \"$gate\"\n"
                "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n"
                "d=\"${gate%/*}\"\n"
                "t=$(sh -c 'setsid \"$0\" \"$1\" \"$2\" \"$3\" > /dev/null 2>&1 & read t < \"$1\"; echo \"$t\"' "
                "\"$d/straggler\" \"$d/inner\" \"$d/release\" \"$d/report\")\n"
                "echo \"$t\" > \"$d/ready\"\n"
                "sleep 900");
    const fs::path dir = print.tmp.path();
    testing::write_text(dir / "straggler",
                        "#!/bin/sh\n"
                        "echo \"$TMPDIR\" > \"$1\"\n"
                        "read _ < \"$2\" || exit 0\n"
                        "if echo lost > \"$TMPDIR/straggler\"; then echo wrote; else echo refused; fi > \"$3\"\n");
    fs::permissions(dir / "straggler", fs::perms::owner_all);
    for (const char* fifo : {"inner", "ready", "release", "report"}) ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    // Open for both ends, so that no open of the scripts waits for us. The
    // helper reads the end of `release` as its cue to leave without writing.
    const UniqueFd ready(::open((dir / "ready").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    const UniqueFd release(::open((dir / "release").c_str(), O_RDWR | O_CLOEXEC));
    const UniqueFd report(::open((dir / "report").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(ready && release && report);
    std::string seen, tmpdir;
    print.time.at_sleep = [&, once = false]() mutable {
        if (std::exchange(once, true)) return;
        print.open_gate();
        tmpdir = testing::wait_for_line(ready.get(), seen, "").value_or("");
    };
    auto pdf = print.run();
    ASSERT_TRUE(pdf) << pdf.error();
    const std::string ours = "/proc/" + std::to_string(::getpid()) + "/fd/";
    ASSERT_TRUE(tmpdir.starts_with(ours)) << tmpdir;
    const int number = std::stoi(tmpdir.substr(ours.size()));

    // The workbench opens folders of its own, one descriptor each, until the
    // print's number would have been handed out again had it been let go.
    auto base = Folder::open(dir / "other", 0700);
    ASSERT_TRUE(base);
    std::vector<Folder> others;
    while (others.empty() || others.back().descriptor() < number) {
        auto folder = base->open_folder(std::to_string(others.size()), 0700);
        ASSERT_TRUE(folder);
        others.push_back(std::move(*folder));
    }
    ASSERT_EQ(::write(release.get(), "\n", 1), 1);
    std::string said;
    EXPECT_EQ(testing::wait_for_line(report.get(), said, ""), "refused");
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(*others[i].entry_names(), std::vector<std::string>{}) << "folder " << i;
    EXPECT_TRUE(print.exports_empty());
    EXPECT_EQ(print.user_temp.entries(), std::vector<std::string>{});
    expect_nothing_left(print.started());
}

// Which environment areas count as the print's, the browser's TMPDIR being
// "/proc/7/fd/9". The written-over areas are as Debian's Chromium left them
// (cut short; the NUL padding ran on to the end of the area).
TEST(PdfPrint, WhatCountsAsThePrintsByItsEnvironmentArea) {
    using namespace std::string_view_literals;
    const std::string_view mark = "TMPDIR=/proc/7/fd/9";
    struct Case {
        const char* name;
        std::string_view area;
        bool counts;
    };
    const Case cases[] = {
        {"crash handler, environment kept",
         "HOME=/root\0TMPDIR=/proc/7/fd/9\0DBUS_SESSION_BUS_ADDRESS=disabled:\0"sv, true},
        {"network utility, its title's last digits and padding", "89122997041\0\0\0\0"sv, true},
        {"zygote, its title's last switches and padding",
         "--no-first-run --ozone-platform=headless --use-angle=swiftshader-webgl\0\0\0"sv, true},
        {"storage utility, a spaced name before '='",
         "n Debian GNU/Linux 12 (bookworm) --noerrdialogs --user-data-dir=/tmp/u\0\0\0"sv, true},
        {"title shorter than the arguments: padding alone", "\0\0\0\0"sv, true},
        {"padded with spaces", "                \0"sv, true},
        {"last entry without its NUL", "HOME=/root\0PATH=/usr/bin"sv, true},
        {"an empty name", "HOME=/root\0=x\0"sv, true},
        {"padding after the mark", "TMPDIR=/proc/7/fd/9\0\0\0"sv, true},
        {"adb server, ordinary environment",
         "HOME=/root\0TMPDIR=/tmp\0BASH_FUNC_f%%=() {  echo;\n}\0ANDROID_SDK.HOME=/opt/sdk\0"sv, false},
        {"another print's TMPDIR", "TMPDIR=/proc/7/fd/90\0OLD_TMPDIR=/proc/7/fd/9\0"sv, false},
        {"ending process, nothing to read", ""sv, false},
    };
    for (const auto& c : cases) EXPECT_EQ(counts_as_the_prints(c.area, mark), c.counts) << c.name;
}

// The removed folders under `under` that this process still holds open.
std::vector<std::string> removed_folders_held(const fs::path& under) {
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        char link[4096];
        const ssize_t n = ::readlink(e.path().c_str(), link, sizeof link);
        if (n <= 0) continue;
        const std::string_view target(link, static_cast<std::size_t>(n));
        if (target.starts_with(under.string() + "/") && target.ends_with(" (deleted)")) held.emplace_back(target);
    }
    return held;
}

// A program of ours that lives on in a session of its own, as an adb server
// that detached during an earlier print does: made while a hold makes us the
// subreaper, so it comes back to us. Killed by the caller.
pid_t adopt_program() {
    SubreaperHold hold;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t detached = ::fork();
        if (detached == 0) {
            ::setsid();
            ::execl("/bin/sleep", "sleep", "900", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        (void)!::write(pipe_fds[1], &detached, sizeof detached);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t adopted = -1;
    if (::read(pipe_fds[0], &adopted, sizeof adopted) != static_cast<ssize_t>(sizeof adopted)) adopted = -1;
    ::close(pipe_fds[0]);
    ::waitpid(middle, nullptr, 0);
    return adopted;
}

// The pidfds this process holds for `pid`.
int pidfds_of(pid_t pid) {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fdinfo")) {
        std::istringstream info(testing::read_text(e.path()));
        for (std::string line; std::getline(info, line);)
            if (line == "Pid:\t" + std::to_string(pid)) ++count;
    }
    return count;
}

// A program that an earlier print adopted and that still runs (an adb
// server that detached then) is no straggler of a later print: the later
// print lets its descriptor go once its folder is removed, as every print
// does when nothing of its browser is left, rather than keeping one more
// descriptor for each print from then on. Nor does the reaper wait for it
// more than once, however many prints release their hold on the role.
TEST(PdfPrint, AProgramAdoptedBeforeThePrintKeepsNoDescriptorOfIt) {
    const pid_t adopted = adopt_program();
    ASSERT_GT(adopted, 0);
    ASSERT_FALSE(running_adopted_children().empty());
    ASSERT_EQ(pidfds_of(adopted), 1) << "the reaper waits for the adopted program";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("print " + std::to_string(round));
        Print print("printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n"
                    "sleep 900");
        print.time.may_run = [] { return false; };
        auto pdf = print.run();
        ASSERT_TRUE(pdf) << pdf.error();
        EXPECT_EQ(removed_folders_held(print.tmp.path()), std::vector<std::string>{});
        EXPECT_EQ(pidfds_of(adopted), 1);
        expect_nothing_left(print.started());
    }
    ::kill(adopted, SIGKILL);
}

// Nothing of the browser's tree or group runs: no process in its group and
// none the test knows by pid (a zombie has ended).
bool tree_gone(const std::vector<pid_t>& pids) {
    if (pids.empty()) return false;
    const auto procs = all_proc_stats();
    return std::none_of(procs.begin(), procs.end(), [&](const ProcStat& r) {
        return r.state != 'Z' &&
               (r.pgrp == pids.front() || std::find(pids.begin(), pids.end(), r.pid) != pids.end());
    });
}

// Chromium's helpers may leave the browser's tree by a double fork, each for
// a session of its own, before any look of the print's can see them, and end
// by themselves a moment after the browser: its crash handlers do, keeping
// the browser's environment, and one that wrote its title over its
// environment area (as the zygote and what it forks do) would. The stop
// waits for either within its bound, then lets the descriptor go once the
// folder is removed. A program that detached from a tool during the print
// keeps an ordinary environment without the print's TMPDIR and is not
// waited for.
TEST(PdfPrint, AHelperThatLeftTheTreeAndEndsAfterTheBrowserKeepsNoDescriptor) {
    struct Case {
        const char* name;
        const char* handler;   // says its pid into "$1" once in its session; ends at a line from "$2"
        bool keeps_mark;       // the print's TMPDIR still shows in its environment area
    };
    const Case cases[] = {
        {"crash handler", "#!/bin/sh\necho $$ > \"$1\"\nread _ < \"$2\"\n", true},
        // Perl's $0, as Chromium's setproctitle, runs the title on from argv
        // over the environment's strings.
        {"titled helper",
         "#!/usr/bin/perl\n"
         "$0 = 'chromium --type=renderer --lang=pt-BR';\n"
         "open(my $in, '>', $ARGV[0]) or exit 1;\nprint $in \"$$\\n\";\nclose $in;\n"
         "open(my $release, '<', $ARGV[1]) or exit 1;\nmy $line = <$release>;\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Print print("read _ < \"$gate\"\n"
                    "printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"\n"
                    "d=\"${gate%/*}\"\n"
                    "t=$(sh -c 'setsid \"$0\" \"$1\" \"$2\" > /dev/null 2>&1 & read t < \"$1\"; echo \"$t\"' "
                    "\"$d/handler\" \"$d/inner\" \"$d/release\")\n"
                    "echo \"$t\" > \"$d/ready\"\n"
                    "sleep 900");
        const fs::path dir = print.tmp.path();
        testing::write_text(dir / "handler", c.handler);
        fs::permissions(dir / "handler", fs::perms::owner_all);
        for (const char* fifo : {"inner", "ready", "release"}) ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
        const UniqueFd ready(::open((dir / "ready").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        const UniqueFd release(::open((dir / "release").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(ready && release);
        pid_t unrelated = -1;
        std::string seen, area;
        bool tree_seen_gone = false, released = false;
        // The first sleep holds the print's looks until the handler is out of
        // the tree. The handler ends only at a sleep after one that found
        // nothing of the browser's tree or group left: a stop that slept only
        // while the helpers it killed were on their way out has returned by then.
        print.time.at_sleep = [&, first = true]() mutable {
            if (std::exchange(first, false)) {
                unrelated = run_detaching_tool(dir / "tool", "900");
                print.open_gate();
                const auto handler = testing::wait_for_line(ready.get(), seen, "");
                if (handler) area = testing::read_text("/proc/" + *handler + "/environ");
            } else if (!tree_seen_gone) {
                tree_seen_gone = tree_gone(print.started());
            } else if (!released) {
                released = ::write(release.get(), "\n", 1) == 1;
            }
        };
        const auto began = print.time.clock.now();
        auto pdf = print.run();
        const auto spent = print.time.clock.now() - began;
        if (unrelated > 0) ::kill(unrelated, SIGKILL);
        ASSERT_TRUE(pdf) << pdf.error();
        ASSERT_GT(unrelated, 0);
        const auto entries = environment_entries(area);
        const std::string mark = "TMPDIR=/proc/" + std::to_string(::getpid()) + "/fd/";
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.starts_with(mark); }),
                  c.keeps_mark);
        EXPECT_TRUE(released) << "the stop did not wait for the handler";
        EXPECT_EQ(removed_folders_held(dir), std::vector<std::string>{});
        EXPECT_LT(spent, print.options.stop_limit) << "the stop waited for the tool's program";
        EXPECT_EQ(print.user_temp.entries(), std::vector<std::string>{});
        expect_nothing_left(print.started());
    }
}

// Debian's Chromium, when installed, prints a real report, and leaves the
// user's temporary folder as it found it (a killed Chromium leaves its
// singleton's folder in its TMPDIR, and every print ends by a kill).
struct RealChromium : ::testing::Test {
    void SetUp() override {
        if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/pdftotext"))
            GTEST_SKIP() << "no chromium or pdftotext here";
    }
    void TearDown() override { EXPECT_EQ(user_temp.entries(), std::vector<std::string>{}); }
    testing::TempDir tmp;
    UserTemp user_temp{tmp.path() / "user-tmp"};
    std::string text_of(const std::string& pdf) {
        auto file = tmp.path() / "out.pdf";
        testing::write_text(file, pdf);
        std::vector<std::string> args{file.string(), "-"};
        CaptureRequest req{"/usr/bin/pdftotext", args, 1 << 20, 1 << 20};
        req.timeout = 20s;
        auto out = capture_process(req);
        return out ? out->out.bytes : "";
    }
};

TEST_F(RealChromium, PrintsAPortugueseReport) {
    CancelFlag cancel;
    PdfPrintOptions options;
    options.browser = "/usr/bin/chromium";
    auto pdf = write_export(tmp.path() / "ws", cancel,
                            "<!doctype html><meta charset=\"utf-8\"><style>h1{color:#333}</style>"
                            "<h1>Relatório de reparação</h1><p>Ação concluída: troca do conector, "
                            "bateria e câmera.</p>",
                            options);
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_TRUE(pdf->starts_with("%PDF-"));
    auto text = text_of(*pdf);
    EXPECT_NE(text.find("Relatório de reparação"), std::string::npos) << text;
    EXPECT_NE(text.find("Ação concluída: troca do conector"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(tmp.path() / "ws" / "exports"));
    EXPECT_EQ(removed_folders_held(tmp.path()), std::vector<std::string>{});
}

TEST_F(RealChromium, LocalFilesStayOutOfThePdf) {
    auto secret = tmp.path() / "segredo.txt";
    testing::write_text(secret, "SEGREDO-LOCAL-4711");
    const std::string url = *file_url(secret);
    const std::string contents[] = {
        "<p>Relatório com atualização</p><meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">",
        "<p>Relatório com moldura</p><iframe src=\"" + url + "\"></iframe>",
        "<p>Relatório com imagem</p><img src=\"" + url + "\"><object data=\"" + url + "\"></object>",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        CancelFlag cancel;
        PdfPrintOptions options;
        options.browser = "/usr/bin/chromium";
        auto pdf = write_export(tmp.path() / "ws", cancel, content, options);
        ASSERT_TRUE(pdf) << pdf.error();
        auto text = text_of(*pdf);
        EXPECT_NE(text.find("Relatório com"), std::string::npos) << text;
        EXPECT_EQ(text.find("SEGREDO"), std::string::npos) << text;
        EXPECT_EQ(removed_folders_held(tmp.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace vade
