// The bodies of the two Android commands: a sign-in check before and after
// the work, one Android command at a time in the whole process, the adb work
// on the blocking pool, and the reply as compact JSON text or a code.
#pragma once

#include <functional>
#include <memory>

#include "base/task_pool.h"
#include "platform/tool_paths.h"
#include "shell/commands.h"
#include "workspace/session_gate.h"

namespace vade {

struct AndroidCommandDeps {
    std::shared_ptr<SessionGate> gate;   // null: the sign-in could not start
    TaskPool* blocking = nullptr;        // where the adb work runs
    std::function<ToolEnvironment()> environment = [] { return ToolEnvironment::current(); };
};

BodyResult android_devices_command(const AndroidCommandDeps& deps);
BodyResult android_read_command(const AndroidCommandDeps& deps, const std::string& serial, std::uint32_t transport_id);

} // namespace vade
