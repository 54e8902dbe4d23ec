// What /proc/<pid>/stat says of a process: the fields the workbench uses to
// follow a print's browser tree and to find the children that came back to it.
#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vade {

struct ProcStat {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = '?';                      // 'R', 'S', 'Z', …
    unsigned long long start_time = 0;     // clock ticks after boot: tells a reused pid apart
    friend bool operator==(const ProcStat&, const ProcStat&) = default;
};

// One stat line as the kernel writes it. The command name may hold spaces
// and parentheses, so the fields are read after the last ')'. Pure: nothing
// for a line that is cut short or not numeric where a number belongs.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// The process's stat line read now; nothing once it has gone.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Every process /proc lists now, those that went while it was read left out.
std::vector<ProcStat> all_proc_stats();

} // namespace vade
