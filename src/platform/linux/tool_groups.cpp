#include "platform/tool_groups.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "platform/process.h"

namespace vade {
namespace {

// ---- the watchdog's side ----------------------------------------------------
// Runs in a fork of a process that may have other threads, so it only makes
// async-signal-safe calls: no allocation, no lock, no library state.

// The largest pid a 64-bit kernel hands out (PID_MAX_LIMIT): one bit per
// possible group id means the table is never full. The workbench never
// writes it, so every fork finds it zero, and only the pages the watchdog
// touches ever take memory.
constexpr std::size_t group_id_limit = std::size_t{1} << 22;
std::uint64_t watched[group_id_limit / 64];

constexpr int watchdog_fd = 3;

// Keeps only the socket, as descriptor 3, with /dev/null on 0, 1 and 2: the
// watchdog must hold no pipe of a tool and none of the workbench's files.
void keep_only(int sock, int fd_limit) {
    int s = sock < watchdog_fd ? ::fcntl(sock, F_DUPFD, watchdog_fd) : sock;
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < watchdog_fd; ++fd) {
        if (null >= 0 && null != fd) ::dup2(null, fd);
    }
    if (s != watchdog_fd) ::dup2(s, watchdog_fd);
    if (::close_range(watchdog_fd + 1, ~0U, 0) != 0) {
        for (int fd = watchdog_fd + 1; fd < fd_limit; ++fd) ::close(fd);
    }
}

[[noreturn]] void run_watchdog(int sock, int fd_limit) {
    // Out of the workbench's group first: a kill of that group (a terminal,
    // `timeout -s KILL`, a session manager) is what the watchdog must outlive.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "vade-watchdog");
    // Its work begins when the workbench has gone: a Ctrl+C in the terminal
    // or a polite stop sent to the whole session must not end it first.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(s, &ignore, nullptr);
    keep_only(sock, fd_limit);

    std::size_t count = 0;
    for (;;) {
        std::int32_t record = 0;
        ssize_t n = ::read(watchdog_fd, &record, sizeof record);
        if (n < 0 && errno == EINTR) continue;
        // End of file: the workbench's end of the socket has closed, which
        // only its death or its exit does. Anything else is the same news.
        if (n != static_cast<ssize_t>(sizeof record)) break;
        std::uint32_t id = static_cast<std::uint32_t>(record < 0 ? -static_cast<std::int64_t>(record) : record);
        if (id == 0 || id >= group_id_limit) continue;
        std::uint64_t bit = std::uint64_t{1} << (id % 64);
        std::uint64_t& word = watched[id / 64];
        bool was = word & bit;
        if (record > 0 && !was) {
            word |= bit;
            ++count;
        } else if (record < 0 && was) {
            word &= ~bit;
            --count;
        }
    }
    for (std::size_t i = 0; i < std::size(watched) && count > 0; ++i) {
        for (std::uint64_t word = watched[i]; word != 0; word &= word - 1) {
            ::kill(-static_cast<pid_t>(i * 64 + static_cast<std::size_t>(__builtin_ctzll(word))), SIGKILL);
            --count;
        }
    }
    ::_exit(0);
}

// ---- the workbench's side ---------------------------------------------------

struct Watch {
    std::mutex mu;
    std::condition_variable started;   // a new watchdog, for the keeper
    std::condition_variable keeping;   // the keeper took a watchdog's pidfd, or ended
    std::unordered_set<pid_t> groups;
    UniqueFd sock;   // close-on-exec: no tool ever holds it, so its end is our end
    pid_t pid = -1;
    pid_t kept = -1;           // the watchdog whose pidfd the keeper holds
    bool keeper = false;       // a keeper thread is running
    bool no_pidfds = false;    // this system has none: no keeper is started again
};

// Never destroyed: a tool may still end while the process is exiting.
Watch& the_watch() {
    static Watch* watch = new Watch;
    return *watch;
}

int send_record(int fd, std::int32_t record) {
    for (;;) {
        if (::send(fd, &record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record)) return 0;
        if (errno != EINTR) return errno;
    }
}

// Forks the watchdog and tells it every group already entered.
std::expected<void, int> start_locked(Watch& w) {
    int fds[2];
    // Record boundaries come with the socket type, and a send to a dead
    // watchdog is an error, not a SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(errno);
    UniqueFd ours(fds[0]), theirs(fds[1]);
    rlimit files{};
    int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur)
                                                                                      : 65536;
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) run_watchdog(theirs.get(), fd_limit);
    // The child does the same; whichever runs first, the group is its own
    // before any record is sent.
    ::setpgid(pid, pid);
    w.sock = std::move(ours);
    w.pid = pid;
    w.started.notify_all();
    for (pid_t g : w.groups) {
        if (int e = send_record(w.sock.get(), static_cast<std::int32_t>(g))) return std::unexpected(e);
    }
    return {};
}

// Reaps a watchdog that has died (or is dying: its end of the socket closed
// only as it died, so the wait is short).
void bury_locked(Watch& w) {
    w.sock.reset();
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    w.pid = -1;
}

// Sends one record; a watchdog killed from outside is replaced by a new one,
// which learns the whole table instead.
std::expected<void, int> deliver(Watch& w, std::int32_t record) {
    if (w.sock) {
        int e = send_record(w.sock.get(), record);
        if (e == 0) return {};
        if (e != EPIPE && e != ECONNRESET && e != ENOTCONN) return std::unexpected(e);
        bury_locked(w);
    }
    return start_locked(w);
}

// Waits for the end of each watchdog in turn and starts the next at once,
// so that a watchdog killed during a long capture or restore (when no tool
// starts or ends for a while) leaves no moment in which the workbench could
// die unwatched. The watchdog is our child, so its pidfd is safe to open
// while it is unreaped, which the lock guarantees.
void keep_watchdog(Watch& w) {
    for (;;) {
        pid_t pid = -1;
        UniqueFd ended;
        {
            std::unique_lock lock(w.mu);
            w.started.wait(lock, [&] { return w.pid > 0; });
            pid = w.pid;
            long fd = ::syscall(SYS_pidfd_open, pid, 0);
            if (fd < 0) {
                // Out of descriptors or memory is a moment's shortage: the
                // next tool's start brings a new keeper. Anything else means
                // no pidfds here (an old kernel, a filter that forbids them),
                // and a tool's start or end replaces a dead watchdog instead.
                int e = errno;
                w.no_pidfds = e != EMFILE && e != ENFILE && e != ENOMEM;
                w.keeper = false;
                w.keeping.notify_all();
                return;
            }
            ended = UniqueFd(static_cast<int>(fd));
            w.kept = pid;
            w.keeping.notify_all();
        }
        pollfd p{ended.get(), POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(w.mu);
        if (w.pid != pid) continue;   // already replaced by a send that found it dead
        bury_locked(w);
        (void)start_locked(w);   // on failure the next tool's start tries again
    }
}

// Starts the keeper after the first watchdog (the start-up's fork happens
// while the stop signals' reader, waiting on its pipe, is the only other
// thread), and again at a tool's start after one ended for want of a pidfd
// that a shortage denied.
void start_keeper_locked(Watch& w) {
    if (w.keeper || w.no_pidfds) return;
    try {
        std::thread([&w] { keep_watchdog(w); }).detach();
        w.keeper = true;
    } catch (const std::system_error&) {
        // Without it a dead watchdog is still replaced at the next tool.
    }
}

} // namespace

std::expected<void, int> start_tool_watchdog() {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    if (w.sock) return {};
    auto started = start_locked(w);
    if (started) start_keeper_locked(w);
    return started;
}

std::expected<void, int> watch_tool_group(pid_t pgid) {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    w.groups.insert(pgid);
    auto sent = deliver(w, static_cast<std::int32_t>(pgid));
    if (!sent) w.groups.erase(pgid);
    else start_keeper_locked(w);
    return sent;
}

void forget_tool_group(pid_t pgid) {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    if (w.groups.erase(pgid) == 0) return;
    // With no watchdog left there is nothing to forget.
    (void)deliver(w, -static_cast<std::int32_t>(pgid));
}

void kill_tool_groups() {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    for (pid_t g : w.groups) ::kill(-g, SIGKILL);
}

bool tool_group_watched(pid_t pgid) {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    return w.groups.contains(pgid);
}

pid_t tool_watchdog_pid() {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    return w.pid;
}

bool tool_watchdog_kept(std::chrono::milliseconds bound) {
    Watch& w = the_watch();
    std::unique_lock lock(w.mu);
    auto kept = [&] { return w.keeper && w.pid > 0 && w.kept == w.pid; };
    w.keeping.wait_for(lock, bound, [&] { return !w.keeper || kept(); });
    return kept();
}

bool tool_watchdog_keepable() {
    Watch& w = the_watch();
    std::lock_guard lock(w.mu);
    return !w.no_pidfds;
}

} // namespace vade
