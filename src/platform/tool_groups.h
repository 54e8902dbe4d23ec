// The process groups of the outside tools now running, kept by the workbench
// and by a watchdog process that kills them all when the workbench is gone,
// however it went (platform/process.h tells the design).
#pragma once

#include <chrono>
#include <expected>

#include "platform/process_id.h"

namespace vade {

// Starts the watchdog now rather than at the first tool. The program's
// start-up calls it before the display and its threads (only the stop
// signals' reader runs by then, and a fork copies none but the caller), so
// the process copied is still small. The error is the errno of the failed
// start; a later spawn tries again.
std::expected<void, int> start_tool_watchdog();

// Enters the group of a tool just started (starting the watchdog when there
// is none). The error is the errno of a watchdog that cannot be started:
// the caller kills the group, since nothing would end it with us.
std::expected<void, int> watch_tool_group(ProcessId pgid);

// Drops the group of a tool that has ended, before it is reaped: from the
// reap on the kernel may hand its id to a stranger.
void forget_tool_group(ProcessId pgid);

// SIGKILL to every group entered and not yet forgotten; the last step of the
// orderly stop. Every such group still has its unreaped leader, so its id is
// ours.
void kill_tool_groups();

// Whether the group is entered and not yet forgotten.
bool tool_group_watched(ProcessId pgid);

// The watchdog's pid, or -1 before it has started (or while a dead one is
// being replaced).
ProcessId tool_watchdog_pid();

// Whether the keeper thread, which replaces a watchdog the moment it dies,
// is watching the current watchdog: waits up to `bound` for it to get there,
// and answers false at once when no keeper runs. For tests, which must know
// the keeper holds its descriptor before they take the process's away, and
// that it still runs after they gave them back.
bool tool_watchdog_kept(std::chrono::milliseconds bound);

// False once a keeper has found that this system gives it no pidfds (an old
// kernel, a filter that forbids them): the workbench then runs without one.
// True before any keeper has tried, and after one ended for a shortage. For
// tests, which can expect a keeper only where the workbench runs one.
bool tool_watchdog_keepable();

} // namespace vade
