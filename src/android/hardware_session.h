// A guided hardware test in progress: the loopback server that the phone's
// browser talks to runs on the session's thread, which puts the phone's
// settings back as it ends. The last release raises the flag and waits for it.
#pragma once

#include "base/background_session.h"

namespace vade {

using HardwareSession = BackgroundSession<>;

} // namespace vade
