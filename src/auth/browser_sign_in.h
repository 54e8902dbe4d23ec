// Browser sign-in: an authorization-code sign-in with PKCE (S256) through the
// system browser and a loopback redirect. `auth_start` prepares it and answers
// at once; the sign-in task waits for the browser, trades the code for tokens,
// reads the profile and publishes the outcome only while its sign-in is still
// the pending one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "auth/callback_server.h"
#include "auth/cancel_signal.h"
#include "base/form_urlencoded.h"
#include "base/secret_string.h"
#include "platform/dialogs.h"

namespace vade {

// base64url (no padding) of the SHA-256 of the verifier: 43 characters.
std::string pkce_challenge(std::string_view verifier);

// The authorize page with client_id, redirect_uri, code_challenge,
// code_challenge_method, state and remember, in that order.
std::string build_authorize_url(const AuthConfig& config, std::string_view redirect_uri, std::string_view challenge,
                                std::string_view state, bool remember);

// Everything the sign-in task owns; no copy of its secrets stays behind.
struct SignInAttempt {
    CallbackListener listener;
    SecretString verifier;
    std::string expected_state;
    std::string redirect_uri;
    std::string browser_url;
    std::shared_ptr<AuthInner> auth;
    std::shared_ptr<CancelChannel> cancelled;
    std::uint64_t generation = 0;
    bool remember = false;
    std::string brand_svg;
};

// The sign-in task's whole run; its only effects are its requests and its
// changes to the sign-in state.
void complete_sign_in(SignInAttempt attempt);

// The `auth_start` command body: the status reply text. `brand_svg` is the
// brand image the callback page shows.
std::string auth_start(const AuthState& auth, bool remember, Opener& opener, std::string brand_svg);

// At the end of the process: ends a pending sign-in as a cancel does, then
// waits up to `timeout` for its task; true when none runs any more.
bool auth_shutdown(const AuthState& auth, std::chrono::milliseconds timeout);

// Waits up to `timeout` for every sign-in task of this state to end; true when none runs.
bool wait_sign_in_tasks(AuthInner& auth, std::chrono::milliseconds timeout);

} // namespace vade
