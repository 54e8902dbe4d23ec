// A running syslog capture of one iPhone, shared between its slot and the
// operations working on it. The capture's child process is watched by the
// session's thread; the last release stops it and waits for the thread.
#pragma once

#include "base/background_session.h"

namespace vade {

using SyslogCapture = BackgroundSession<>;

} // namespace vade
