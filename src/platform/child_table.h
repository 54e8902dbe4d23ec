// Between the process runner and the reaping of adopted processes: a child
// of ours that the runner started must never look adopted. A spawn holds the
// lock shared from the fork until its group is with the watchdog, and a reap
// from the group's forget to the waitpid; the search for adopted children
// holds it exclusively.
#pragma once

#include <shared_mutex>

namespace vade {

std::shared_mutex& child_table_lock();

} // namespace vade
