// The signed-in technician's avatar, fetched for the profile screen and handed
// back as a data URL it can show directly.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "auth/auth_types.h"

namespace vade {

inline constexpr std::size_t avatar_limit = 4 * 1024 * 1024;

// "data:{type};base64,{bytes}", or a code. Only the signed-in user's own
// avatar id is fetched, and an image that arrives after a sign-out or a new
// sign-in is dropped.
std::expected<std::string, AuthErrorCode> auth_profile_avatar(const AuthState& auth, std::string_view avatar_id);

} // namespace vade
