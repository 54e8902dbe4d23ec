#include "records/pdf_print.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/print_browser.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/process_probe.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A browser as a shell script: it notes its pid, starts a helper in its
// group and one that leaves the group for a session of its own, then
// behaves as `body` says. "$out" is the --print-to-pdf path.
fs::path fake_browser(const fs::path& dir, const fs::path& pid_file, std::string_view body) {
    fs::create_directories(dir);
    auto script = dir / "chromium";
    testing::write_text(script, "#!/bin/sh\n"
                                "for a; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
                                "echo $$ > '" + pid_file.string() + ".tmp'\n"
                                "sleep 60 & echo $! >> '" + pid_file.string() + ".tmp'\n"
                                "setsid sleep 60 & echo $! >> '" + pid_file.string() + ".tmp'\n"
                                "mv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'\n" +
                                std::string(body) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

struct ProcRow {
    pid_t pid, ppid, pgrp;
};

std::vector<ProcRow> processes() {
    std::vector<ProcRow> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string all;
        if (!std::getline(in, all)) continue;
        auto close = all.rfind(')');
        if (close == std::string::npos || all[close + 2] == 'Z') continue;
        std::istringstream rest(all.substr(close + 4));
        ProcRow r{std::stoi(name), 0, 0};
        rest >> r.ppid >> r.pgrp;
        out.push_back(r);
    }
    return out;
}

// Nothing the browser started is alive: not its pids, nothing in its group,
// nothing whose parent was one of them.
void expect_nothing_left(const std::vector<pid_t>& pids) {
    ASSERT_FALSE(pids.empty());
    // A bound for a loaded machine, not a speed requirement.
    for (pid_t pid : pids) EXPECT_TRUE(testing::ends_soon(pid, 10s)) << "pid " << pid;
    std::set<pid_t> set(pids.begin(), pids.end());
    for (const auto& r : processes()) {
        EXPECT_NE(r.pgrp, pids.front()) << "pid " << r.pid << " in the browser's group";
        EXPECT_FALSE(set.contains(r.ppid)) << "pid " << r.pid << " child of " << r.ppid;
    }
}

struct Print {
    testing::TempDir tmp;
    fs::path pid_file = tmp.path() / "pids";
    PdfPrintOptions options;
    explicit Print(std::string_view body) {
        options.browser = fake_browser(tmp.path() / "bin", pid_file, body);
        options.print_limit = 1500ms;
        options.stop_limit = 5s;
    }
    std::expected<std::string, std::string> run(std::string_view content = "<p>Relatório</p>") {
        CancelFlag cancel;
        return write_export(tmp.path() / "ws", cancel, content, options);
    }
    bool exports_empty() const { return fs::is_empty(tmp.path() / "ws" / "exports"); }
};

TEST(PdfPrint, EachWayTheBrowserFailsGivesItsSentenceAndLeavesNothingRunning) {
    struct Case {
        const char* name;
        const char* body;
        std::string_view sentence;
    };
    // The early ends come after a second: the helper that left the group is
    // found while its parent lives (a tree gone between two tracks is the
    // known limit), and a loaded machine can hold the tracking back a while.
    const Case cases[] = {
        {"never finishes", "sleep 60", pdf_timed_out},
        {"ends without output", "sleep 1; exit 0", pdf_timed_out},
        {"truncated PDF", "printf '%%PDF-1.4\\npartial' > \"$out\"; sleep 60", pdf_timed_out},
        {"crash", "sleep 1; kill -SEGV $$", pdf_timed_out},
        {"not a PDF", "printf 'garbage\\n%%%%EOF\\n' > \"$out\"; sleep 60", pdf_invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Print print(c.body);
        auto pdf = print.run();
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error(), c.sentence);
        expect_nothing_left(testing::wait_for_pids(print.pid_file, 3, 1s));
        EXPECT_TRUE(print.exports_empty());
    }
}

TEST(PdfPrint, ASlowlyWrittenPdfIsTakenWhole) {
    Print print("printf '%%PDF-1.4\\n' > \"$out\"; sleep 0.3; printf 'corpo\\n%%%%EOF\\n' >> \"$out\"; sleep 60");
    auto pdf = print.run();
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(*pdf, "%PDF-1.4\ncorpo\n%%EOF\n");
    expect_nothing_left(testing::wait_for_pids(print.pid_file, 3, 1s));
    EXPECT_TRUE(print.exports_empty());
}

TEST(PdfPrint, TheBrowserGetsTheDocumentAndItsArguments) {
    Print print("printf '%s\\n' \"$@\" > \"$out.args\"; sleep 60");
    // The document and arguments are seen through a cancel: the folder is gone afterwards.
    std::string seen_doc, seen_args;
    print.options.print_limit = 800ms;
    print.options.remove_folder = [&](const fs::path& folder) {
        seen_doc = testing::read_text(folder / "report.html");
        seen_args = testing::read_text(folder / "report.pdf.args");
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
}

TEST(PdfPrint, CancelAndEarlyRefusals) {
    {
        Print print("sleep 60");
        CancelFlag cancel;
        std::thread raiser([&] {
            std::this_thread::sleep_for(300ms);
            cancel.raise();
        });
        auto pdf = write_export(print.tmp.path() / "ws", cancel, "<p>x</p>", print.options);
        raiser.join();
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error(), pdf_cancelled);
        expect_nothing_left(testing::wait_for_pids(print.pid_file, 3, 1s));
        EXPECT_TRUE(print.exports_empty());
    }
    {
        testing::TempDir tmp;
        PdfPrintOptions options;
        options.browser.reset();
        CancelFlag cancel;
        // No browser on an empty PATH: nothing is made.
        EXPECT_EQ(find_print_browser(""), std::nullopt);
        EXPECT_EQ(find_print_browser((tmp.path() / "none").string()), std::nullopt);
    }
    {
        Print print("sleep 60");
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
    Print print("printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"; sleep 60");
    print.options.cleanup_limit = 200ms;
    print.options.remove_folder = [](const fs::path&) {
        errno = EBUSY;
        return false;
    };
    auto pdf = print.run();
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error(), pdf_not_cleaned);
    expect_nothing_left(testing::wait_for_pids(print.pid_file, 3, 1s));
}

TEST(PdfPrint, AWorkspaceTooDeepForTheCommandLineIsRefusedAndLeavesNoFolder) {
    Print print("sleep 60");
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
    auto sized = [&](std::size_t size) {
        std::string body = "%PDF-1.7\n";
        body.resize(size - 6, 'x');
        body += "%%EOF\n";
        return body;
    };
    testing::write_text(pdf, sized(max_pdf_size));
    auto whole = wait_for_pdf(pdf, cancel, 1s, 1ms);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), max_pdf_size);
    testing::write_text(pdf, sized(max_pdf_size + 1));
    auto over = wait_for_pdf(pdf, cancel, 1s, 1ms);
    ASSERT_FALSE(over) << "accepted " << over->size() << " bytes";
    EXPECT_EQ(over.error(), pdf_too_large);
    testing::write_text(pdf, "%PDF-1.4\n%%EOF \t\r\n\f");
    EXPECT_EQ(*wait_for_pdf(pdf, cancel, 1s, 1ms), "%PDF-1.4\n%%EOF \t\r\n\f");
    testing::write_text(pdf, "%%EOF");
    EXPECT_EQ(wait_for_pdf(pdf, cancel, 1s, 1ms).error(), pdf_invalid);
    fs::remove(pdf);
    fs::create_directory(pdf);
    EXPECT_EQ(wait_for_pdf(pdf, cancel, 1s, 1ms).error(), pdf_unreadable);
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
    testing::write_text(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nsleep 60 & echo $! >> '" +
                                    pid_file.string() + ".tmp'\nmv '" + pid_file.string() + ".tmp' '" +
                                    pid_file.string() + "'\nsleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::string> args{script.string(), (tmp.path() / "ws").string()};
    auto holder = ChildProcess::spawn(VADE_PDF_HOLDER, args);
    ASSERT_TRUE(holder);
    std::string seen;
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
    // During the print the detached child comes back to us, and ends after it.
    Print print("sleep 60");
    std::thread printing([&] { (void)print.run(); });
    auto browser = testing::wait_for_pids(print.pid_file, 1);
    pid_t during = run_detaching_tool(print.tmp.path() / "during", "2");
    printing.join();
    ASSERT_FALSE(browser.empty());
    ASSERT_GT(during, 0);
    // Bounds for a loaded machine: the child lives 2 s.
    EXPECT_TRUE(gone_soon(during, 10s)) << "pid " << during << " left unreaped";

    // After the print nothing comes back to us at all.
    pid_t after = run_detaching_tool(print.tmp.path() / "after", "0.2");
    ASSERT_GT(after, 0);
    EXPECT_TRUE(gone_soon(after, 10s)) << "pid " << after << " left unreaped";
}

// Debian's Chromium, when installed, prints a real report.
struct RealChromium : ::testing::Test {
    void SetUp() override {
        if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/pdftotext"))
            GTEST_SKIP() << "no chromium or pdftotext here";
    }
    testing::TempDir tmp;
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
    }
}

} // namespace
} // namespace vade
