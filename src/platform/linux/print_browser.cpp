#include "platform/print_browser.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_stat.h"
#include "platform/tool_paths.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

void drain(int fd) {
    if (fd < 0) return;
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

// Never closed: a print's helper that outlived its stop may still write
// through the descriptor's number, which must name no other folder.
void keep_for_good(Folder temp) {
    static std::mutex mu;
    static auto* kept = new std::vector<Folder>;
    std::lock_guard lock(mu);
    kept->push_back(std::move(temp));
}

// Whether the process's environment area counts as the print's (see
// counts_as_the_prints). One that cannot be read but still runs may be.
bool may_be_the_prints(pid_t pid, std::string_view mark) {
    const int raw = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return errno != ENOENT && errno != ESRCH;
    const UniqueFd fd(raw);
    std::string area;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != ESRCH;
        }
        area.append(buf, static_cast<std::size_t>(n));
    }
    return counts_as_the_prints(area, mark);
}

// A name as POSIX asks applications to tolerate it: not only the portable
// set (bash names its exported functions BASH_FUNC_f%%), but never empty and
// never with a space or control byte, which a title's words bring.
bool reads_as_name(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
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

bool counts_as_the_prints(std::string_view area, std::string_view mark) {
    // The kernel ends every entry of an environment with a NUL; a title cut
    // at the end of the area leaves its last bytes without one.
    if (!area.empty() && area.back() != '\0') return true;
    bool marked = false;
    for (std::size_t at = 0; at < area.size();) {
        const std::size_t end = area.find('\0', at);
        const std::string_view entry = area.substr(at, end - at);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos || !reads_as_name(entry.substr(0, equals))) return true;
        marked = marked || entry == mark;
        at = end + 1;
    }
    return marked;
}

std::expected<PrintProcess, int> PrintProcess::start(const fs::path& program, std::span<const std::string> args,
                                                     Folder temp) {
    // Chromium binds its singleton's socket at
    // $TMPDIR/org.chromium.Chromium.XXXXXX/SingletonSocket and aborts when
    // that passes the 107 bytes a socket's path may have, so TMPDIR may be
    // 62 bytes at most, and a folder of the workbench's may be far longer.
    // The name of our descriptor of it is at most 27 bytes, and the kernel
    // resolves it to the folder itself, so whatever the browser makes in
    // TMPDIR lands there. A child of ours with our user may read our
    // descriptors: we never make ourselves undumpable.
    SpawnOptions options;
    std::string tmpdir = "/proc/" + std::to_string(current_process_id()) + "/fd/" + std::to_string(temp.descriptor());
    options.set_env.emplace_back("TMPDIR", tmpdir);
    SubreaperHold subreaper;
    // What an earlier print's role adopted and still runs (an adb server
    // that detached then) is no straggler of this one.
    auto adopted_before = running_adopted_children();
    auto child = ChildProcess::spawn(program, args, options);
    if (!child) return std::unexpected(child.error());
    PrintProcess p(std::move(temp), std::move(*child), std::move(subreaper));
    p.adopted_before_ = std::move(adopted_before);
    p.mark_ = "TMPDIR=" + tmpdir;
    p.known_.push_back({p.child_.pid(), read_proc_stat(p.child_.pid()).value_or(ProcStat{}).start_time});
    return p;
}

PrintProcess::~PrintProcess() {
    if (child_.pid() > 0) stop(std::chrono::seconds(10), system_clock(), system_sleeper());
    if (temp_.is_open() && !all_gone_) keep_for_good(std::move(temp_));
}

void PrintProcess::track() {
    drain(child_.stdout_fd());
    drain(child_.stderr_fd());
    if (stopped_) return;
    const auto procs = all_proc_stats();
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

bool PrintProcess::stop(std::chrono::milliseconds within, const Clock& clock, Sleeper& sleeper) {
    if (stopped_ || child_.pid() <= 0) return all_gone_;
    const auto deadline = clock.now() + within;
    const pid_t group = child_.pid();
    auto still_ours = [](const Known& k) {
        auto s = read_proc_stat(k.pid);
        return s && s->start_time == k.start_time;
    };
    // Frozen processes start nothing new, so once a scan finds no one new
    // the tree is complete.
    for (std::size_t before = 0; clock.now() < deadline;) {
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

    // While we are still the subreaper, whatever the browser started and
    // the stop missed (it left the tree unseen, as Chromium's crash handlers
    // do by a double fork) is a running child of ours that was not one before
    // the print, or beneath one. Only the print's own are waited for, told
    // from a program that detached elsewhere while we printed (an adb server
    // a tool started) by their environment area (counts_as_the_prints).
    auto straggling = [this] {
        const auto adopted = running_adopted_children();
        return std::any_of(adopted.begin(), adopted.end(), [this](const auto& c) {
            return std::find(adopted_before_.begin(), adopted_before_.end(), c) == adopted_before_.end() &&
                   may_be_the_prints(c.first, mark_);
        });
    };
    // Orphans that came back to us are ours to reap; the others end with
    // their parents. What left the tree is not killed: it ends by itself a
    // moment after the browser, and only what outlives the bound is a straggler.
    bool left = false;
    bool straggler = false;
    for (;;) {
        left = false;
        for (const auto& k : known_) {
            if (k.pid == group) continue;
            auto s = read_proc_stat(k.pid);
            if (!s || s->start_time != k.start_time) continue;
            if (s->ppid == ::getpid()) {
                if (::waitpid(k.pid, nullptr, WNOHANG) == k.pid) continue;
            } else if (s->state == 'Z') {
                continue;
            }
            left = true;
        }
        straggler = straggling();
        if ((!left && !straggler) || clock.now() >= deadline) break;
        sleeper.sleep_for(std::chrono::milliseconds(10));
    }
    all_gone_ = !left && !straggler;
    // What is still ours (an orphan past the deadline, a program that
    // detached elsewhere while we printed) is reaped from here on.
    subreaper_.release();
    return all_gone_;
}

} // namespace vade
