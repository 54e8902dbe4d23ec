// Runs one CTest entry and fails it when it leaves a process running.
//   vade_test_launcher [--settle=<seconds>] <program> [<argument>...]
// The launcher makes itself a child subreaper, so whatever the test started
// and left behind becomes its child once its parent ends, however it
// detached (a session or a group of its own, a double fork). Once the test's
// own process has ended, what it left gets a while to end by itself: a
// watchdog that reads its workbench's end, an X server that was told to stop.
// (60 s unless --settle says otherwise, as the launcher's own test does.)
// Whatever still runs after that is listed (pid and command line), killed,
// reaped, and the entry fails with 1. Otherwise the launcher ends as the test
// did: with its code (a skip code too) or by its signal.
// The test keeps the launcher's input and outputs. SIGTERM, SIGINT, SIGHUP
// and SIGQUIT sent to the launcher are passed on to the test; one that a
// terminal sent to the whole group has reached the test already.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// What ends because the test ended does so within moments; a loaded machine
// stretches that to seconds. A process that outlives this was left running.
constexpr std::chrono::seconds default_settle_time{60};

constexpr int passed_on[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The line that starts the report; the test registration also fails an
// entry by it when the entry's own output decides its pass.
constexpr const char* report_line = VADE_LEFTOVER_REPORT ".";

struct ProcEntry {
    pid_t ppid = 0;
    char state = '?';
    std::string name;
};

// From /proc/<pid>/stat: "pid (name) state ppid ...", the name may hold any byte.
std::optional<ProcEntry> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
    ProcEntry e;
    e.name = text.substr(open + 1, close - open - 1);
    e.state = text[close + 2];
    e.ppid = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    return e;
}

// Every living process below this one, parents before their children.
std::vector<pid_t> descendants() {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, ProcEntry> entries;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* d = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(d->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            if (auto e = read_stat(static_cast<pid_t>(pid))) {
                children.emplace(e->ppid, static_cast<pid_t>(pid));
                entries.emplace(static_cast<pid_t>(pid), std::move(*e));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> out;
    std::vector<pid_t> next{::getpid()};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            if (entries[it->second].state != 'Z') out.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return out;
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    if (!text.empty()) return text;
    auto e = read_stat(pid);
    return "[" + (e ? e->name : std::string("gone")) + "]";
}

// Reaps every child that has ended; true once no child is left at all.
bool reap(pid_t test, std::optional<int>& test_status) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == test) test_status = status;
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return pid < 0 && errno == ECHILD;
    }
}

// Kills everything below this process until nothing is left: a process that
// forks as it is killed leaves a child that is adopted and killed in turn.
void kill_and_reap_all() {
    for (;;) {
        for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
        const pid_t pid = ::waitpid(-1, nullptr, 0);
        if (pid < 0 && errno == ECHILD) return;
    }
}

[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    // The launcher ends by the test's signal; only the test's core dump is of use.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    std::exit(128 + sig);
}

std::string described(int status) {
    if (WIFEXITED(status)) return "with " + std::to_string(WEXITSTATUS(status));
    return std::string("by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
}

} // namespace

int main(int argc, char** argv) {
    std::chrono::seconds settle_time = default_settle_time;
    if (argc > 1 && std::strncmp(argv[1], "--settle=", 9) == 0) {
        settle_time = std::chrono::seconds(std::strtol(argv[1] + 9, nullptr, 10));
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: vade_test_launcher [--settle=<seconds>] <program> [<argument>...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "vade_test_launcher: cannot become a subreaper: %s\n", std::strerror(errno));
        return 2;
    }
    // Signals are read from a descriptor, so no handler ever runs between
    // the steps below.
    sigset_t watched, before;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int sig : passed_on) sigaddset(&watched, sig);
    ::sigprocmask(SIG_BLOCK, &watched, &before);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "vade_test_launcher: no signal descriptor: %s\n", std::strerror(errno));
        return 2;
    }

    const pid_t test = ::fork();
    if (test < 0) {
        std::fprintf(stderr, "vade_test_launcher: cannot fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (test == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "vade_test_launcher: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }

    // Until the test's own process has ended (it is reaped only here, so its
    // pid cannot go to another process while signals are passed on).
    std::optional<int> test_status;
    bool no_child = false;
    while (!test_status) {
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vade_test_launcher: reading signals failed: %s\n", std::strerror(errno));
            return 2;
        }
        if (info.ssi_signo == SIGCHLD)
            no_child = reap(test, test_status);
        else if (info.ssi_code != SI_KERNEL)
            ::kill(test, static_cast<int>(info.ssi_signo));
    }

    // What it left, until it has all ended or the settling time is over; a
    // stop asked for meanwhile ends the wait.
    const auto ended = std::chrono::steady_clock::now();
    const auto settled = ended + settle_time;
    while (!no_child) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{signals, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        if (info.ssi_signo != SIGCHLD) break;
        no_child = reap(test, test_status);
    }

    if (!no_child) {
        const auto left = descendants();
        if (!left.empty()) {
            const auto later = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - ended);
            std::fprintf(stderr, "%s It ended %s; %zu still ran %lld s later and are killed:\n", report_line,
                         described(*test_status).c_str(), left.size(), static_cast<long long>(later.count()));
            for (pid_t pid : left) std::fprintf(stderr, "  pid %d: %s\n", static_cast<int>(pid), command_line(pid).c_str());
            std::fflush(stderr);
        }
        kill_and_reap_all();
        if (!left.empty()) {
            if (WIFSIGNALED(*test_status)) end_like(*test_status);
            return 1;
        }
    }
    end_like(*test_status);
}
