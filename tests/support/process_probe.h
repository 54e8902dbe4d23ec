// Whether a process has ended, for tests that check a kill reached a whole tree.
#pragma once

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/proc_stat.h"
#include "support/hang_bound.h"

namespace vade::testing {

// Gone or a zombie waiting for its reaper both count as ended.
inline bool process_ended(pid_t pid) {
    auto stat = read_proc_stat(pid);
    return !stat || stat->state == 'Z';
}

// Waits for a killed process to end (a zombie counts), told by the kernel:
// a pidfd turns readable when its process ends, child of ours or not. A
// process that a kill has reached may still be on its way out for a while
// on a loaded machine, and is seen to end only so. Whatever a test means to
// see ended must otherwise live for outlives_a_test, so an end by itself
// never passes for the kill.
inline bool ends_soon(pid_t pid, std::chrono::milliseconds within = hang_bound) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;   // gone, reaped already
    pollfd end{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&end, 1, static_cast<int>(within.count()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

} // namespace vade::testing
