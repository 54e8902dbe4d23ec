// Work that needs a deeper stack than a thread gets by default, run on a
// thread of its own and waited for.
#pragma once

#include <cstddef>
#include <functional>

namespace vade {

// Runs `work` on a new thread with a stack of `stack_bytes` and returns once
// it has finished. False when no such thread could be started: `work` has
// not run then.
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

} // namespace vade
