// Child processes on Linux: started from an argument vector (never through a
// shell), with no input unless handed a file, both outputs piped, in a
// process group of their own so that a kill reaches everything the program
// started.
//
// No tool outlives the workbench, however the workbench ends. A kill -9 or a
// crash runs none of our code, and PR_SET_PDEATHSIG (which posix_spawn
// cannot set anyway) reaches only the direct child, not what it started. So
// a watchdog process holds the list of tool groups (platform/tool_groups.h):
//  - It is a fork of the workbench, made at start-up while the only other
//    thread is the stop signals' reader, which holds no lock (or at the
//    first tool, in programs that skip that step). It never execs, so it
//    runs in every program that starts tools, tests included;
//    and since it may be a fork of a threaded process it makes only
//    async-signal-safe calls: read, kill, _exit.
//  - It keeps one descriptor, its end of a socket pair whose other end only
//    the workbench holds (close-on-exec, so no tool inherits it), and /dev/null
//    on 0-2: no tool's pipe and none of our files stay open in it.
//  - The workbench sends each group id as the tool starts and again, as a
//    forget, once the tool has ended and before it is reaped: a reaped id may
//    be handed to a stranger and must never be killed.
//  - When its read ends the workbench is gone: it sends SIGKILL to every
//    group it still holds and exits. It does not use PR_SET_PDEATHSIG: that
//    follows the thread that forked it, not the process, and would end the
//    watchdog before its sweep; the end of file is the same news without the
//    race. It ignores SIGINT, SIGTERM, SIGHUP and SIGQUIT, which reach it with
//    the workbench's group from a terminal or a session's end, so it lives
//    until the workbench is gone.
//  - It costs one mostly shared process, sleeping in read; its table is a bit
//    per possible group id, never full. It is in a process group of its own,
//    so a kill of the workbench's group (a terminal, `timeout -s KILL`, a
//    session manager) leaves it to do its work. A watchdog killed from outside
//    is noticed at once (it is our child: a thread waits on its pidfd) and
//    replaced, and the new one is told every group still running.
// The window left open: a workbench killed between the start of a tool and
// the send of its group id. It is a few microseconds on an idle machine, but
// the tool runs from the start on, and on a loaded one the starting thread
// may wait for a processor for a while before it sends. And a tool that
// leaves its group (setsid) to become a daemon is out of reach, as meant: it
// has chosen to outlive whoever started it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel_flag.h"
#include "base/clock.h"
#include "platform/process_id.h"

namespace vade {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// This process's id.
ProcessId current_process_id();

// The file this process was started from, as the kernel names it.
std::expected<std::filesystem::path, int> running_executable();

// Bounds this process's address space to `bytes` (and so what it can
// allocate: an allocation past the bound fails). Not for a process under
// AddressSanitizer, whose shadow alone is past any such bound. The error is
// the errno.
std::expected<void, int> limit_address_space(std::uint64_t bytes);

// This process leaves no core file behind when it crashes.
std::expected<void, int> forgo_core_files();

// Readies glibc's heap of a short-lived process that builds one large tree
// of small allocations and exits: the heap grows in steps of `step` bytes,
// on huge pages where the kernel gives them, blocks up to `largest_block`
// come from it rather than from mappings of their own, and nothing is given
// back before the exit. Not for a process under AddressSanitizer, whose
// allocator is its own.
void prepare_heap_for_one_reading(std::size_t step, std::size_t largest_block);

// The exit code we report for a wait status. A normal exit gives its status
// (0-255); a child ended by a signal gives 128 + the signal number, the
// convention of POSIX shells, so a crash (SIGSEGV) reads as 139 and a kill
// (SIGKILL) as 137. This is the one place that rule lives.
std::int32_t exit_code_from_wait_status(int status);

// A pipe, both ends close-on-exec (so no child started elsewhere keeps it
// open) and the read end non-blocking. The error is the errno.
std::expected<std::array<UniqueFd, 2>, int> make_pipe();

// How a child differs from the default start (a tool with piped output, the
// workbench's environment and working folder).
struct SpawnOptions {
    // Set in the child's environment, over an inherited value of that name.
    std::vector<std::pair<std::string, std::string>> set_env;
    // Left out of the child's environment.
    std::vector<std::string> unset_env;
    // Empty: the workbench's own.
    std::filesystem::path working_folder;
    // Standard output and error on /dev/null rather than pipes (a program
    // that runs on its own, whose output nobody reads).
    bool null_output = false;
    // Standard output and error both on this open descriptor, which stays
    // the caller's, rather than on pipes (a program whose output its caller
    // keeps as one stream, read from a pipe of the caller's own that exists
    // before the child does). It takes the place of null_output.
    int output_fd = -1;
    // The child's standard input: this open descriptor, which stays the
    // caller's, instead of /dev/null. Child and caller share its offset, so
    // both read it by position only.
    int stdin_fd = -1;
};

// A started child. Its standard input is /dev/null unless given; standard
// output and standard error are pipes whose read ends this object holds
// (close-on-exec, non-blocking). Its group is with the watchdog from the
// start to the reap. Destroying a child that has not been reaped kills its
// group and reaps it, so no child outlives its owner.
class ChildProcess {
public:
    // The error is the errno of the failed start (ENOENT, EACCES, ENOEXEC ...),
    // or of a watchdog that cannot be started (the tool is then killed).
    static std::expected<ChildProcess, int> spawn(const std::filesystem::path& program,
                                                  std::span<const std::string> args);
    static std::expected<ChildProcess, int> spawn(const std::filesystem::path& program,
                                                  std::span<const std::string> args, const SpawnOptions& options);

    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    ProcessId pid() const { return pid_; }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Readable once the child has ended; -1 when the kernel offers no pidfd.
    int exit_fd() const { return pidfd_.get(); }

    // Whether the child has ended, without reaping it (so its process group
    // id stays reserved and a later kill_group cannot hit a stranger). The
    // error is the errno of the failed query.
    std::expected<std::optional<std::int32_t>, int> try_wait();

    // SIGKILL to the whole group; harmless once reaped.
    void kill_group();

    // Blocks until the child ends and reaps it.
    std::expected<std::int32_t, int> wait();

private:
    ChildProcess() = default;
    void discard();

    ProcessId pid_ = -1;
    bool reaped_ = true;
    UniqueFd out_, err_, pidfd_;
};

// Starts a program that outlives us and that nobody waits for: a session
// of its own (so neither our group's terminal signals nor the watchdog reach
// it), standard input, output and error on /dev/null, none of our
// descriptors, and `options`' environment and working folder (its
// null_output is implied). The child is not reaped here: the callers end
// right after, and the child is then reaped by whoever inherits it.
// The error is the errno of the failed start.
std::expected<ProcessId, int> spawn_detached(const std::filesystem::path& program, std::span<const std::string> args,
                                         const SpawnOptions& options);

// Everything one captured run needs. Caps are per stream; a read of `chunk`
// bytes that would pass a cap is refused whole, so exactly the cap is accepted.
struct CaptureRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::size_t stdout_cap = 0;
    std::size_t stderr_cap = 0;
    std::size_t chunk = 16384;
    std::chrono::milliseconds timeout{0};        // counted from the start of the child
    std::chrono::milliseconds poll_interval{20}; // bounds how late a cancel is seen
    CancelFlag cancel;                           // only read
    const Clock* clock = nullptr;                // the system clock when null
    int stdin_fd = -1;                           // as SpawnOptions::stdin_fd
};

// How one stream ended.
enum class StreamEnd {
    eof,           // the pipe reached its end: every byte is in `bytes`
    over_cap,      // a read would have passed the cap; the bytes of that read were dropped
    read_error,    // a read failed
    reader_failed, // the buffer could not grow
    cut,           // still open when the run ended; we closed it
};

struct StreamCapture {
    std::string bytes;
    StreamEnd end = StreamEnd::cut;
};

// Why the run stopped. Only `exited` means the child ended by itself with
// both pipes at their end (or failed); every other ending killed the group.
// wait_failed: the child or its pipes could no longer be waited for.
enum class RunEnd { exited, cancelled, timed_out, wait_failed, over_cap };

struct CaptureOutcome {
    RunEnd end = RunEnd::exited;
    std::int32_t code = 0;   // meaningful when end == exited
    StreamCapture out, err;
};

// Runs the program to its end on the calling thread, draining both pipes as
// they fill. A cancel raised before the call starts nothing (end cancelled).
// Every wait is bounded by the deadline: a descendant that keeps a pipe open
// after the child has ended is killed with the group when the deadline comes,
// and the run ends timed_out. The error is the errno of a failed start.
std::expected<CaptureOutcome, int> capture_process(const CaptureRequest& request);

} // namespace vade
