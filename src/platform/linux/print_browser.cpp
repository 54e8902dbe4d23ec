#include "platform/print_browser.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/tool_paths.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

struct ProcStat {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = '?';
    unsigned long long start_time = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!in || !std::getline(in, all)) return std::nullopt;
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return std::nullopt;
    ProcStat s;
    s.pid = pid;
    s.state = all[close + 2];
    std::size_t pos = close + 4;
    // Fields from 4 (ppid) on, space-separated; start time is field 22.
    for (int field = 4; field <= 22; ++field) {
        auto end = all.find(' ', pos);
        std::string value = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        try {
            if (field == 4) s.ppid = static_cast<pid_t>(std::stol(value));
            if (field == 5) s.pgrp = static_cast<pid_t>(std::stol(value));
            if (field == 22) s.start_time = std::stoull(value);
        } catch (...) {
            return std::nullopt;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return s;
}

std::vector<ProcStat> all_processes() {
    std::vector<ProcStat> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (auto s = read_stat(static_cast<pid_t>(std::stol(name)))) out.push_back(*s);
    }
    return out;
}

void drain(int fd) {
    if (fd < 0) return;
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

} // namespace

std::optional<fs::path> find_print_browser(std::string_view path_list) {
    const auto folders = split_path_list(path_list);
    for (auto name : print_browser_names) {
        for (const auto& folder : folders) {
            if (folder.empty() || folder.front() != '/') continue;
            fs::path candidate = fs::path(folder) / executable_file_name(name);
            struct stat st{};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return std::nullopt;
}

bool running_as_root() { return ::geteuid() == 0; }

std::expected<PrintProcess, int> PrintProcess::start(const fs::path& program, std::span<const std::string> args) {
    SubreaperHold subreaper;
    auto child = ChildProcess::spawn(program, args);
    if (!child) return std::unexpected(child.error());
    PrintProcess p(std::move(*child), std::move(subreaper));
    p.known_.push_back({p.child_.pid(), read_stat(p.child_.pid()).value_or(ProcStat{}).start_time});
    return p;
}

PrintProcess::~PrintProcess() {
    if (child_.pid() > 0) stop(std::chrono::seconds(10));
}

void PrintProcess::track() {
    drain(child_.stdout_fd());
    drain(child_.stderr_fd());
    if (stopped_) return;
    const auto procs = all_processes();
    const pid_t self = ::getpid();
    const pid_t group = child_.pid();
    auto known = [&](const ProcStat& s) {
        return std::any_of(known_.begin(), known_.end(),
                           [&](const Known& k) { return k.pid == s.pid && k.start_time == s.start_time; });
    };
    auto parent_known = [&](pid_t ppid) {
        return std::any_of(known_.begin(), known_.end(), [&](const Known& k) { return k.pid == ppid; });
    };
    // Children of known processes, and orphans of the print that came back to
    // us as subreaper (still in the browser's group), until nothing new turns up.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& s : procs) {
            if (known(s)) continue;
            if (parent_known(s.ppid) || (s.ppid == self && s.pgrp == group && s.pid != group)) {
                known_.push_back({s.pid, s.start_time});
                grew = true;
            }
        }
    }
}

std::vector<pid_t> PrintProcess::known_descendants() const {
    std::vector<pid_t> out;
    for (const auto& k : known_)
        if (k.pid != child_.pid()) out.push_back(k.pid);
    return out;
}

void PrintProcess::stop(std::chrono::milliseconds within) {
    if (stopped_ || child_.pid() <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + within;
    const pid_t group = child_.pid();
    auto still_ours = [](const Known& k) {
        auto s = read_stat(k.pid);
        return s && s->start_time == k.start_time;
    };
    // Frozen processes start nothing new, so once a scan finds no one new
    // the tree is complete.
    for (std::size_t before = 0; std::chrono::steady_clock::now() < deadline;) {
        ::kill(-group, SIGSTOP);
        for (const auto& k : known_)
            if (still_ours(k)) ::kill(k.pid, SIGSTOP);
        before = known_.size();
        track();
        if (known_.size() == before) break;
    }
    stopped_ = true;
    child_.kill_group();
    for (const auto& k : known_)
        if (k.pid != group && still_ours(k)) ::kill(k.pid, SIGKILL);
    (void)child_.wait();

    // Orphans that came back to us are ours to reap; the others end with their parents.
    for (;;) {
        bool left = false;
        for (const auto& k : known_) {
            if (k.pid == group) continue;
            auto s = read_stat(k.pid);
            if (!s || s->start_time != k.start_time) continue;
            if (s->ppid == ::getpid()) {
                if (::waitpid(k.pid, nullptr, WNOHANG) == k.pid) continue;
            } else if (s->state == 'Z') {
                continue;
            }
            left = true;
        }
        if (!left || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What is still ours (an orphan past the deadline, a program that
    // detached elsewhere while we printed) is reaped from here on.
    subreaper_.release();
}

} // namespace vade
