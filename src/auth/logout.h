// Signing the technician out: the local sign-out (vault entry first, then the
// session), the workbench's jobs stopped beside it, and the service told.
#pragma once

#include <functional>
#include <string>

#include "auth/auth_state.h"
#include "auth/auth_types.h"

namespace vade {

// What the sign-out needs of the workbench.
struct WorkbenchStop {
    // True at once when no firmware restore runs; else the user's answer
    // (false also when the question cannot be shown).
    std::function<bool()> confirm_stop_during_restore;
    // Raises every cancel and stop flag and waits for the long jobs to end; its result is not ours.
    std::function<void()> stop_all;
};

// The `auth_logout` command body: the status reply text.
std::string auth_logout(const AuthState& auth, const WorkbenchStop& workbench);

// The local sign-out alone (under the sign-in lock); the snapshot it leaves.
AuthSnapshot local_sign_out(AuthInner& auth);

} // namespace vade
