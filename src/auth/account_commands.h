// The account commands beside the start of a sign-in: ending a pending
// browser sign-in, opening its page again, and opening the account's profile
// page. Signing out is in logout.h.
#pragma once

#include <expected>
#include <string>

#include "auth/auth_config.h"
#include "auth/auth_state.h"
#include "auth/auth_types.h"
#include "platform/dialogs.h"

namespace vade {

// The `auth_cancel` command body: the status reply text.
std::string auth_cancel(const AuthState& auth);

// The `auth_reopen` command body: the status reply text.
std::string auth_reopen(const AuthState& auth, Opener& opener);

// The `auth_open_profile` command body; needs no sign-in. CONFIGURATION or
// BROWSER_UNAVAILABLE on failure.
std::expected<void, AuthErrorCode> auth_open_profile(Opener& opener,
                                                     const AuthEndpoints& endpoints = AuthEndpoints::built_in());

} // namespace vade
