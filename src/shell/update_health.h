// What the application knows of the update supervisor that started it. The
// application started on its own holds no startup handshake, so
// desktop_ready has nobody to tell and replies null.
#pragma once

#include "update/startup_handshake.h"

namespace vade {

using update::UpdateHealth;

} // namespace vade
