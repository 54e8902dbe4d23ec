#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/tool_groups.h"

namespace vade {
namespace {

constexpr int stop_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// One pipe for the life of the process, never closed: a handler still
// running on another thread as a watch ends must not write into a
// descriptor that has meanwhile been reused.
struct SignalPipe {
    int read_fd = -1;
    int write_fd = -1;
    int error = 0;
};

const SignalPipe& signal_pipe() {
    static const SignalPipe pipe = [] {
        SignalPipe p;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            p.error = errno;
        } else {
            p.read_fd = fds[0];
            p.write_fd = fds[1];
        }
        return p;
    }();
    return pipe;
}

std::atomic<int> handler_fd{-1};
std::atomic<bool> watching{false};
std::atomic<bool> watched_before{false};

// Reads the pipe from the first catch to the first watch. Before the loop
// exists the orderly stop cannot run, and the start may be blocked for good
// (a display that accepts the connection and never answers): a stop signal
// then ends the process at once, as the orderly stop would end it, and a 0
// in the pipe hands the reading over to the watch. One byte at a time, so a
// signal written after the hand-over stays for the watch.
std::thread& early_reader() {
    static std::thread* reader = new std::thread;   // never destroyed: the process may end under it
    return *reader;
}

void stop_before_the_loop(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        unsigned char number = 0;
        ssize_t n = ::read(fd, &number, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n != 1 || number == 0) return;
        kill_tool_groups();
        ::_exit(0);
    }
}

// Ends the early reader, if it runs, before a watch reads the pipe.
void hand_over_to_watch(int write_fd) {
    std::thread& reader = early_reader();
    if (!reader.joinable()) return;
    unsigned char hand_over = 0;
    (void)!::write(write_fd, &hand_over, 1);
    reader.join();
}

extern "C" void note_stop_signal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal the thread has yet to read.
    (void)!::write(handler_fd.load(std::memory_order_relaxed), &number, 1);
    errno = saved;
}

// Our handler for the three signals; false, with errno set, on a failure.
bool install_handler(struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i) {
        if (::sigaction(stop_signal_numbers[i], &action, old ? &old[i] : nullptr) != 0) {
            int e = errno;
            if (old) {
                for (std::size_t j = 0; j < i; ++j) ::sigaction(stop_signal_numbers[j], &old[j], nullptr);
            }
            errno = e;
            return false;
        }
    }
    return true;
}

} // namespace

std::expected<void, int> StopSignals::catch_from_start() {
    const SignalPipe& pipe = signal_pipe();
    if (pipe.error) return std::unexpected(pipe.error);
    handler_fd.store(pipe.write_fd);
    if (!install_handler(nullptr)) return std::unexpected(errno);
    // Only for a process's start: a program that has watched already has
    // its loop, and the signals it catches now wait for its next watch.
    if (!watched_before.load() && !early_reader().joinable()) {
        try {
            early_reader() = std::thread([fd = pipe.read_fd] { stop_before_the_loop(fd); });
        } catch (const std::system_error& e) {
            return std::unexpected(e.code().value());
        }
    }
    return {};
}

struct StopSignals::Impl {
    std::function<void(int)> on_signal;
    struct sigaction old[std::size(stop_signal_numbers)] = {};
    std::atomic<bool> quit{false};
    std::thread thread;

    void read_loop(int fd) {
        while (!quit.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            unsigned char numbers[64];
            ssize_t n;
            while ((n = ::read(fd, numbers, sizeof numbers)) > 0) {
                for (ssize_t i = 0; i < n && !quit.load(); ++i) {
                    if (numbers[i] != 0) on_signal(numbers[i]);
                }
            }
        }
    }
};

StopSignals::StopSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<StopSignals>, int> StopSignals::watch(std::function<void(int signal)> on_signal) {
    const SignalPipe& pipe = signal_pipe();
    if (pipe.error) return std::unexpected(pipe.error);
    if (watching.exchange(true)) return std::unexpected(EBUSY);
    // Signals of an earlier watch that nobody read belong to it, not to us;
    // those caught before the first watch are its own.
    if (watched_before.exchange(true)) {
        unsigned char stale[64];
        while (::read(pipe.read_fd, stale, sizeof stale) > 0) {
        }
    }

    auto impl = std::make_unique<Impl>();
    impl->on_signal = std::move(on_signal);
    handler_fd.store(pipe.write_fd);
    if (!install_handler(impl->old)) {
        int e = errno;
        watching.store(false);
        return std::unexpected(e);
    }
    hand_over_to_watch(pipe.write_fd);
    Impl* raw = impl.get();
    try {
        impl->thread = std::thread([raw, fd = pipe.read_fd] { raw->read_loop(fd); });
    } catch (const std::system_error& e) {
        for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i)
            ::sigaction(stop_signal_numbers[i], &impl->old[i], nullptr);
        watching.store(false);
        return std::unexpected(e.code().value());
    }
    return std::unique_ptr<StopSignals>(new StopSignals(std::move(impl)));
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i)
        ::sigaction(stop_signal_numbers[i], &impl_->old[i], nullptr);
    impl_->quit.store(true);
    // Only wakes the thread; when the pipe is full it is awake already.
    unsigned char wake = 0;
    (void)!::write(signal_pipe().write_fd, &wake, 1);
    impl_->thread.join();
    watching.store(false);
}

} // namespace vade
