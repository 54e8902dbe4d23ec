#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <type_traits>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_table.h"
#include "platform/creation_mask.h"
#include "platform/tool_groups.h"

extern char** environ;

// The interface names a process without the system headers.
static_assert(std::is_same_v<vade::ProcessId, pid_t>);

namespace vade {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

pid_t current_process_id() { return ::getpid(); }

std::shared_mutex& child_table_lock() {
    // Never destroyed: a child may still be reaped while the process exits.
    static auto* lock = new std::shared_mutex;
    return *lock;
}

std::expected<std::filesystem::path, int> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.value());
    return path;
}

std::expected<void, int> limit_address_space(std::uint64_t bytes) {
    const rlimit bound{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> forgo_core_files() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(errno);
    return {};
}

void prepare_heap_for_one_reading(std::size_t step, std::size_t largest_block) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(largest_block));
    (void)::mallopt(M_TOP_PAD, static_cast<int>(step));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(step * 2));
    const auto start = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // More than the heap holds yet, so it grows by the step; through a
    // volatile pointer, which the compiler cannot leave out.
    void* volatile grow = std::malloc(huge_page);
    std::free(grow);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    if (end > aligned) (void)::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
}

namespace {
// The rule documented at exit_code_from_wait_status, for both ways the
// kernel tells how a child ended.
std::int32_t exit_code(bool by_signal, int value) { return by_signal ? 128 + value : value; }
} // namespace

std::int32_t exit_code_from_wait_status(int status) {
    if (WIFSIGNALED(status)) return exit_code(true, WTERMSIG(status));
    return exit_code(false, WEXITSTATUS(status));
}

namespace {

// Owns the posix_spawn attribute objects for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actions_ok = false, attr_ok = false;
    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
    int init() {
        if (int e = posix_spawn_file_actions_init(&actions)) return e;
        actions_ok = true;
        if (int e = posix_spawnattr_init(&attr)) return e;
        attr_ok = true;
        return 0;
    }
    // The child starts with no signal blocked and every handler at its
    // default: an ignored SIGPIPE here must not be inherited, so a tool whose
    // reader has gone away ends instead of spinning on EPIPE. `detach` is the
    // child's own group (POSIX_SPAWN_SETPGROUP) or session (POSIX_SPAWN_SETSID).
    int clean_signals(short detach) {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc = posix_spawnattr_setflags(&attr, detach | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
        if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
        return rc;
    }
};

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
    (void)pid;
    return UniqueFd();
}

} // namespace

std::expected<std::array<UniqueFd, 2>, int> make_pipe() {
    int fds[2];
    // Close-on-exec from birth, so a concurrent start elsewhere in the
    // process never inherits our write end and keeps our pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    std::array<UniqueFd, 2> p{UniqueFd(fds[0]), UniqueFd(fds[1])};
    int flags = ::fcntl(p[0].get(), F_GETFL);
    if (flags < 0 || ::fcntl(p[0].get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
    return p;
}

std::expected<ChildProcess, int> ChildProcess::spawn(const std::filesystem::path& program,
                                                     std::span<const std::string> args) {
    return spawn(program, args, SpawnOptions{});
}

namespace {

// The child's environment: ours, less the names to drop or to set, then the set ones.
std::vector<std::string> child_environment(const SpawnOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        auto named = [&](std::string_view n) { return n == name; };
        if (std::any_of(o.unset_env.begin(), o.unset_env.end(), named) ||
            std::any_of(o.set_env.begin(), o.set_env.end(), [&](const auto& kv) { return named(kv.first); }))
            continue;
        env.emplace_back(entry);
    }
    for (const auto& [name, value] : o.set_env) env.push_back(name + "=" + value);
    return env;
}

// The argument vector and environment of one start, alive as long as this is.
struct ProgramLine {
    ProgramLine(const std::filesystem::path& program, std::span<const std::string> args, const SpawnOptions& options)
        : path(program.string()), copies(args.begin(), args.end()) {
        argv.reserve(args.size() + 2);
        argv.push_back(path.data());
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!options.set_env.empty() || !options.unset_env.empty()) {
            env = child_environment(options);
            for (auto& e : env) env_pointers.push_back(e.data());
            env_pointers.push_back(nullptr);
            envp = env_pointers.data();
        }
    }
    ProgramLine(const ProgramLine&) = delete;
    ProgramLine& operator=(const ProgramLine&) = delete;

    std::string path;
    std::vector<std::string> copies, env;
    std::vector<char*> argv, env_pointers;
    char** envp = environ;
};

} // namespace

std::expected<ChildProcess, int> ChildProcess::spawn(const std::filesystem::path& program,
                                                     std::span<const std::string> args, const SpawnOptions& options) {
    std::array<UniqueFd, 2> out, err;
    const bool piped = !options.null_output && options.output_fd < 0;
    if (piped) {
        auto o = make_pipe();
        if (!o) return std::unexpected(o.error());
        auto e = make_pipe();
        if (!e) return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
    }

    SpawnSetup s;
    if (int e = s.init()) return std::unexpected(e);

    // dup2 clears the copy's close-on-exec flag, even onto the same number.
    int rc = options.stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, options.stdin_fd, 0)
                                   : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.output_fd >= 0) {
        if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, options.output_fd, 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    } else if (options.null_output) {
        if (!rc) rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    } else {
        if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, out[1].get(), 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, err[1].get(), 2);
    }
    if (!rc && !options.working_folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, options.working_folder.c_str());
    // Descriptors some library opened without close-on-exec stay with us.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (rc) return std::unexpected(rc);

    rc = s.clean_signals(POSIX_SPAWN_SETPGROUP);
    if (!rc) rc = posix_spawnattr_setpgroup(&s.attr, 0);
    if (rc) return std::unexpected(rc);

    ProgramLine line(program, args, options);
    pid_t pid = -1;
    std::shared_lock starting(child_table_lock());
    {
        // A program we start creates its files as the user's own programs do.
        UserCreationMask users;
        rc = ::posix_spawn(&pid, line.path.c_str(), &s.actions, &s.attr, line.argv.data(), line.envp);
    }
    if (rc) return std::unexpected(rc);
    if (auto watched = watch_tool_group(pid); !watched) {
        // Nothing would end this tool if we died: it does not run at all.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(watched.error());
    }

    ChildProcess child;
    child.pid_ = pid;
    child.reaped_ = false;
    child.out_ = std::move(out[0]);
    child.err_ = std::move(err[0]);
    child.pidfd_ = open_pidfd(pid);
    // Our copies of the write ends close here, so the pipes end with the child.
    return child;
}

std::expected<pid_t, int> spawn_detached(const std::filesystem::path& program, std::span<const std::string> args,
                                         const SpawnOptions& options) {
    SpawnSetup s;
    if (int e = s.init()) return std::unexpected(e);

    int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (!rc) rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    if (!rc && !options.working_folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, options.working_folder.c_str());
    // A lock of ours (running.lock, update.lock) kept open in the child would
    // hold the store shut against the very process meant to use it.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (rc) return std::unexpected(rc);

    rc = s.clean_signals(POSIX_SPAWN_SETSID);
    if (rc) return std::unexpected(rc);

    ProgramLine line(program, args, options);
    pid_t pid = -1;
    {
        UserCreationMask users;
        rc = ::posix_spawn(&pid, line.path.c_str(), &s.actions, &s.attr, line.argv.data(), line.envp);
    }
    if (rc) return std::unexpected(rc);
    return pid;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), out_(std::move(o.out_)), err_(std::move(o.err_)), pidfd_(std::move(o.pidfd_)) {
    o.pid_ = -1;
    o.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        discard();
        pid_ = o.pid_;
        reaped_ = o.reaped_;
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        pidfd_ = std::move(o.pidfd_);
        o.pid_ = -1;
        o.reaped_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() { discard(); }

void ChildProcess::discard() {
    out_.reset();
    err_.reset();
    if (!reaped_) {
        kill_group();
        (void)wait();
    }
    pidfd_.reset();
}

std::expected<std::optional<std::int32_t>, int> ChildProcess::try_wait() {
    if (reaped_) return std::unexpected(ECHILD);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        std::optional<std::int32_t> code;
        if (info.si_pid != 0) code = exit_code(info.si_code != CLD_EXITED, info.si_status);
        return code;
    }
}

void ChildProcess::kill_group() {
    // The unreaped child keeps its pid, and so the group id, reserved.
    if (!reaped_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

std::expected<std::int32_t, int> ChildProcess::wait() {
    if (reaped_) return std::unexpected(ECHILD);
    // The group stays with the watchdog while the child runs, so a workbench
    // that dies during this wait still takes the tool along; it is forgotten
    // after the end and before the reap, which frees the id for reuse.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::shared_lock reaping(child_table_lock());
    forget_tool_group(pid_);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        int e = errno;
        reaped_ = true;   // nothing more can be learnt about this child
        return std::unexpected(e);
    }
    reaped_ = true;
    return exit_code_from_wait_status(status);
}

namespace {

struct Stream {
    int fd;
    std::size_t cap;
    StreamCapture* capture;
    bool open() const { return fd >= 0; }
};

void finish(Stream& s, StreamEnd end) {
    s.capture->end = end;
    ::close(s.fd);
    s.fd = -1;
}

// Reads what the pipe holds now. Bounded by the cap, so a fast writer cannot
// keep us here.
void drain(Stream& s, std::size_t chunk, std::vector<char>& buf) {
    while (s.open()) {
        ssize_t n = ::read(s.fd, buf.data(), std::min(chunk, buf.size()));
        if (n > 0) {
            auto& bytes = s.capture->bytes;
            if (bytes.size() + static_cast<std::size_t>(n) > s.cap) return finish(s, StreamEnd::over_cap);
            try {
                bytes.append(buf.data(), static_cast<std::size_t>(n));
            } catch (const std::bad_alloc&) {
                return finish(s, StreamEnd::reader_failed);
            }
        } else if (n == 0) {
            return finish(s, StreamEnd::eof);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            return finish(s, StreamEnd::read_error);
        }
    }
}

} // namespace

std::expected<CaptureOutcome, int> capture_process(const CaptureRequest& req) {
    using namespace std::chrono;
    const Clock& clock = req.clock ? *req.clock : system_clock();
    CaptureOutcome outcome;
    if (req.cancel.raised()) {
        outcome.end = RunEnd::cancelled;
        return outcome;
    }

    auto child = ChildProcess::spawn(req.program, req.args, SpawnOptions{.stdin_fd = req.stdin_fd});
    if (!child) return std::unexpected(child.error());
    const auto deadline = clock.now() + req.timeout;

    Stream streams[2] = {{child->take_stdout().release(), req.stdout_cap, &outcome.out},
                         {child->take_stderr().release(), req.stderr_cap, &outcome.err}};
    std::vector<char> buf(std::max<std::size_t>(req.chunk, 1));
    bool exited = false;
    // Without a pidfd an exit is only seen by asking; start asking often so a
    // quick tool is not held back a whole poll interval.
    milliseconds backoff{1};

    for (;;) {
        if (req.cancel.raised()) {
            outcome.end = RunEnd::cancelled;
            break;
        }
        if (outcome.out.end == StreamEnd::over_cap || outcome.err.end == StreamEnd::over_cap) {
            outcome.end = RunEnd::over_cap;
            break;
        }
        auto now = clock.now();
        if (now >= deadline) {
            outcome.end = RunEnd::timed_out;
            break;
        }
        if (!exited) {
            auto state = child->try_wait();
            if (!state) {
                outcome.end = RunEnd::wait_failed;
                break;
            }
            if (*state) {
                exited = true;
                outcome.code = **state;
            }
        }
        if (exited && !streams[0].open() && !streams[1].open()) {
            outcome.end = RunEnd::exited;
            break;
        }

        pollfd fds[3];
        nfds_t n = 0;
        int slot_of[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (streams[i].open()) {
                slot_of[i] = static_cast<int>(n);
                fds[n++] = {streams[i].fd, POLLIN, 0};
            }
        }
        milliseconds wait = req.poll_interval;
        if (!exited) {
            if (child->exit_fd() >= 0) {
                fds[n++] = {child->exit_fd(), POLLIN, 0};
            } else {
                wait = std::min(wait, backoff);
                backoff = std::min(backoff * 2, req.poll_interval);
            }
        }
        wait = std::clamp(duration_cast<milliseconds>(deadline - now) + milliseconds{1}, milliseconds{0}, wait);
        int ready = ::poll(fds, n, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            // A poll that fails now fails again at once: asking until the
            // deadline would only spin.
            outcome.end = RunEnd::wait_failed;
            break;
        }
        if (ready <= 0) continue;   // time passed, or a signal: the checks above decide
        for (int i = 0; i < 2; ++i) {
            if (slot_of[i] >= 0 && fds[slot_of[i]].revents) drain(streams[i], req.chunk, buf);
        }
    }

    if (outcome.end != RunEnd::exited) child->kill_group();
    for (auto& s : streams) {
        if (s.open()) finish(s, StreamEnd::cut);
    }
    // The child was killed or has ended, so this wait is short.
    (void)child->wait();
    return outcome;
}

} // namespace vade
