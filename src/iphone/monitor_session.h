// A battery monitor: the session's thread samples the iPhone and writes what
// it gathered into the shared MonitorState, which replies copy under its own
// lock. Its thread is joined like every session's: it notices the flag at
// its next check, and the last release waits for that.
#pragma once

#include "base/background_session.h"
#include "base/slot.h"
#include "iphone/monitor_state.h"

namespace vade {

using MonitorSession = BackgroundSession<Guarded<MonitorState>>;

} // namespace vade
