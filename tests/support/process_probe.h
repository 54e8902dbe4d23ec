// Whether a process has ended, for tests that check a kill reached a whole tree.
#pragma once

#include <chrono>
#include <sys/types.h>
#include <thread>

#include "platform/linux/proc_stat.h"
#include "support/hang_bound.h"

namespace vade::testing {

// Gone or a zombie waiting for its reaper both count as ended.
inline bool process_ended(pid_t pid) {
    auto stat = read_proc_stat(pid);
    return !stat || stat->state == 'Z';
}

// Waits for a killed process to disappear from the table. Whatever a test
// means to see ended must otherwise live for outlives_a_test, so an end by
// itself never passes for the kill.
inline bool ends_soon(pid_t pid, std::chrono::milliseconds within = hang_bound) {
    auto until = std::chrono::steady_clock::now() + within;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace vade::testing
