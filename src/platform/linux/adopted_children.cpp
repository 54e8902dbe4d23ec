#include "platform/adopted_children.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/child_table.h"
#include "platform/linux/proc_stat.h"
#include "platform/process.h"
#include "platform/tool_groups.h"

namespace vade {
namespace {

// Our children as /proc shows them now.
std::vector<ProcStat> our_children() {
    std::vector<ProcStat> out;
    const pid_t self = ::getpid();
    for (const ProcStat& s : all_proc_stats())
        if (s.ppid == self) out.push_back(s);
    return out;
}

// The thread that reaps adopted children still running, as each ends.
struct Reaper {
    std::mutex mu;
    std::vector<std::pair<pid_t, UniqueFd>> waiting;   // pid and its pidfd
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    bool running = false;
};

// Never destroyed: the thread may outlive every caller.
Reaper& the_reaper() {
    static auto* reaper = new Reaper;
    return *reaper;
}

void reap_as_they_end(Reaper& r) {
    for (;;) {
        std::vector<pollfd> fds{{r.wake.get(), POLLIN, 0}};
        {
            std::lock_guard lock(r.mu);
            for (const auto& w : r.waiting) fds.push_back({w.second.get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        std::uint64_t drained = 0;
        (void)::read(r.wake.get(), &drained, sizeof drained);
        std::lock_guard lock(r.mu);
        std::erase_if(r.waiting, [](const std::pair<pid_t, UniqueFd>& w) {
            pollfd p{w.second.get(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            // Nobody else waits for this pid, so the status is ours to take.
            while (::waitpid(w.first, nullptr, WNOHANG) < 0 && errno == EINTR) {
            }
            return true;
        });
    }
}

// Whether the thread already waits for `pid`. Until the thread reaps it,
// no other process can have that pid.
bool reaped_later(pid_t pid) {
    Reaper& r = the_reaper();
    std::lock_guard lock(r.mu);
    return std::any_of(r.waiting.begin(), r.waiting.end(), [pid](const auto& w) { return w.first == pid; });
}

// Hands a running adopted child to the thread; false when that cannot be.
bool reap_later(pid_t pid) {
    Reaper& r = the_reaper();
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0 || !r.wake) {
        if (fd >= 0) ::close(static_cast<int>(fd));
        return false;
    }
    std::lock_guard lock(r.mu);
    if (!r.running) {
        try {
            std::thread([&r] { reap_as_they_end(r); }).detach();
            r.running = true;
        } catch (const std::system_error&) {
            ::close(static_cast<int>(fd));
            return false;
        }
    }
    r.waiting.emplace_back(pid, UniqueFd(static_cast<int>(fd)));
    std::uint64_t one = 1;
    (void)::write(r.wake.get(), &one, sizeof one);
    return true;
}

std::mutex hold_mu;
int holds = 0;

// Our children that came back to us; called with the child table held
// exclusively, so that no spawn is between its fork and its watch.
std::vector<ProcStat> adopted_children() {
    std::vector<ProcStat> out;
    const pid_t our_group = ::getpgrp();
    const pid_t watchdog = tool_watchdog_pid();
    for (const ProcStat& c : our_children()) {
        // The toolkit's children share our group and are waited for by it;
        // the runner's tools each lead a watched group.
        if (c.pgrp == our_group || c.pid == watchdog || tool_group_watched(c.pid)) continue;
        out.push_back(c);
    }
    return out;
}

} // namespace

std::vector<std::pair<int, unsigned long long>> running_adopted_children() {
    std::unique_lock table(child_table_lock());
    std::vector<std::pair<int, unsigned long long>> running;
    for (const ProcStat& c : adopted_children())
        if (c.state != 'Z') running.emplace_back(c.pid, c.start_time);
    return running;
}

void reap_adopted_children() {
    // Exclusive too: no reap of a tool is between its forget and its waitpid.
    std::unique_lock table(child_table_lock());
    for (const ProcStat& c : adopted_children()) {
        // A child that outlived an earlier release keeps its one pidfd, and
        // its status is the thread's to take, even once it has ended.
        if (reaped_later(c.pid)) continue;
        if (c.state == 'Z' || !reap_later(c.pid)) {
            while (::waitpid(c.pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
            }
        }
    }
}

SubreaperHold::SubreaperHold() {
    std::lock_guard lock(hold_mu);
    if (holds++ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    held_ = true;
}

SubreaperHold& SubreaperHold::operator=(SubreaperHold&& o) noexcept {
    if (this != &o) {
        release();
        held_ = std::exchange(o.held_, false);
    }
    return *this;
}

SubreaperHold::~SubreaperHold() { release(); }

void SubreaperHold::release() {
    if (!std::exchange(held_, false)) return;
    {
        std::lock_guard lock(hold_mu);
        if (--holds > 0) return;
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Nothing is adopted from here on; what was meanwhile is reaped now or as it ends.
    reap_adopted_children();
}

} // namespace vade
