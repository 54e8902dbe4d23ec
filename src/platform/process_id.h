// The number of a process or of a process group. Callers hold and pass it
// without the operating system's headers; the Linux forms check that it is
// the kernel's own type.
#pragma once

namespace vade {

using ProcessId = int;

} // namespace vade
