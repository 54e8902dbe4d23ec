// The one bound a test puts on real time. A test proves a state by an event
// it cannot miss (a line, an exit, a reply, a notified condition); the bound
// only ends a real hang, which never ends by itself, so it is minutes long and
// a loaded machine never comes near it. Speed is measured by the benchmarks,
// never asserted by a test.
#pragma once

#include <chrono>
#include <string>

namespace vade::testing {

inline constexpr std::chrono::milliseconds hang_bound = std::chrono::minutes(3);

// How long a stand-in process lives when a test means to end it (or to prove
// that something ends it): far past hang_bound, so that ending by itself can
// never pass for being ended within it.
inline constexpr std::chrono::milliseconds outlives_a_test = std::chrono::minutes(15);

// The same, in the fake tool's table form ("delay-ms: ...").
inline std::string outliving_ms() { return std::to_string(outlives_a_test.count()); }

} // namespace vade::testing
