/*
 * Runs a browser sign-in from start to finish. auth_start, holding the state mutex, empties the
 * vault, opens a loopback listener, makes the PKCE verifier and state value, bumps the generation
 * and starts a detached task counted in sign_in_tasks. The task waits for the browser callback,
 * trades the code for tokens, reads the profile and hands the outcome to publish. publish stores
 * the session only while the generation matches and the attempt is still pending, and otherwise
 * logs out any tokens it got. auth_shutdown cancels the pending attempt and waits for the task
 * count to reach zero.
 */
#include "auth/browser_sign_in.h"

#include <thread>

#include "auth/auth_client.h"
#include "auth/secret_json.h"
#include "auth/session_check.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "vade_config.h"

namespace vade {
namespace {

constexpr std::string_view token_path = "/auth/vade/token";

using Outcome = std::expected<AuthSession, AuthErrorCode>;

// A running task counts until its thread is about to end.
struct TaskCount {
    explicit TaskCount(std::shared_ptr<SignInTasks> t) : tasks(std::move(t)) {}
    // Decrements under the task mutex and wakes wait_sign_in_tasks. It runs when the thread's
    // lambda ends, after complete_sign_in has returned.
    ~TaskCount() {
        std::lock_guard lock(tasks->mu);
        --tasks->running;
        tasks->cv.notify_all();
    }
    std::shared_ptr<SignInTasks> tasks;
};

// The body is built by hand into a SecretString, so the code and verifier are only copied into
// secret storage; append_json_string writes each value as a JSON string.
SecretString code_exchange_body(std::string_view code, const SignInAttempt& a) {
    // Members in byte order of their names.
    SecretString body("{\"client_id\":");
    append_json_string(body, config::auth_client_id);
    body.append(",\"code\":");
    append_json_string(body, code);
    body.append(",\"code_verifier\":");
    append_json_string(body, a.verifier.view());
    // grant_type is a fixed literal written in place, so its position keeps the name order without
    // escaping.
    body.append(",\"grant_type\":\"authorization_code\",\"redirect_uri\":");
    append_json_string(body, a.redirect_uri);
    body.push_back('}');
    return body;
}

std::expected<SecretString, AuthErrorCode> wait_for_browser(SignInAttempt& a) {
    // Whichever decides first wins: a cancel stops the server's I/O, which
    // closes the listener and any open connection on the way out.
    a.cancelled->on_decided([io = a.listener.io] { io->stop(); });
    // The brand image moves into the inputs, so the attempt no longer holds it after this line.
    CallbackInputs in{a.expected_state, a.redirect_uri, a.browser_url, a.auth->config.api_base, std::move(a.brand_svg)};
    auto code = serve_callback(std::move(a.listener), in, a.auth->callback_limits);
    // The cancel hook is cleared once serving has ended, so a later cancel no longer stops this
    // listener's io context.
    a.cancelled->on_decided({});
    return code;
}

Outcome obtain_session(SignInAttempt& a) {
    AuthInner& auth = *a.auth;
    auto code = wait_for_browser(a);
    if (!code) return std::unexpected(code.error());

    auto request = build_auth_request("POST", join_auth_url(auth.config.api_base, token_path));
    request.body = code_exchange_body(code->view(), a);
    request.add_header("Content-Type", "application/json");
    // The code is wiped as soon as it has been copied into the request body.
    code->wipe();
    auto reply = send_with_retry(auth.http, request, false);
    if (!reply) return std::unexpected(reply.error());
    auto tokens = parse_token_response(reply->get());
    if (!tokens) return std::unexpected(tokens.error());
    auto checked = check_token_response(std::move(*tokens));
    if (!checked) return std::unexpected(checked.error());

    // A cancel during the token exchange still gets the fresh refresh token revoked, so no usable
    // session is left behind.
    if (a.cancelled->state() == CancelChannel::State::sent) {
        (void)post_logout(auth.http, checked->refresh_token.view());
        return std::unexpected(AuthErrorCode::CANCELLED);
    }

    AuthSession session = session_from_tokens(std::move(*checked), a.remember, std::nullopt, *auth.http.clock);
    auto profile = fetch_profile(auth.http, session);
    // A NETWORK failure keeps the session so it can be published as reconnecting. Any other
    // profile error revokes the refresh token and fails the attempt.
    if (!profile && profile.error() != AuthErrorCode::NETWORK) {
        (void)post_logout(auth.http, session.tokens.refresh_token.view());
        return std::unexpected(profile.error());
    }
    return session;
}

void publish(SignInAttempt& a, Outcome outcome) {
    AuthInner& auth = *a.auth;
    std::unique_lock lock(auth.mutex);
    SignInState& state = auth.state;
    // A generation mismatch means a newer sign-in started, and a missing pending entry means this
    // attempt was cancelled or ended from outside.
    if (state.generation != a.generation || !state.pending) {
        lock.unlock();
        // Ended from outside meanwhile: tokens it may not keep go back.
        if (outcome) (void)post_logout(auth.http, outcome->tokens.refresh_token.view());
        return;
    }
    state.pending.reset(); // the task's own ending: dropped, not sent

    // A failure is published as an error status with no user.
    if (!outcome) {
        state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, outcome.error()};
        return;
    }
    AuthSession& session = *outcome;
    // The refresh token is saved before the session becomes visible. If saving fails, the token is
    // revoked and the vault's error is shown.
    if (auto persisted = persist_saved_refresh(*auth.vault, session); !persisted) {
        (void)post_logout(auth.http, session.tokens.refresh_token.view());
        state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, persisted.error()};
        return;
    }
    state.snapshot.user = session.user;
    // An empty profile_checked_at marks a profile that could not be read. The session is then kept
    // as reconnecting with a NETWORK error.
    if (session.profile_checked_at) {
        state.snapshot.status = AuthStatus::ready;
        state.snapshot.error.reset();
    } else {
        state.snapshot.status = AuthStatus::reconnecting;
        state.snapshot.error = AuthErrorCode::NETWORK;
    }
    state.session = std::move(session);
    schedule_reconnect_retry(state, *auth.http.clock);
}

} // namespace

std::string pkce_challenge(std::string_view verifier) {
    auto digest = sha256(verifier);
    // The 32 digest bytes are viewed as chars for the encoder.
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string build_authorize_url(const AuthConfig& config, std::string_view redirect_uri, std::string_view challenge,
                                std::string_view state, bool remember) {
    // Any query or fragment in the configured authorize URL is dropped; only its origin and path
    // are kept.
    std::string url = config.authorize_url.origin() + config.authorize_url.path;
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"client_id", config::auth_client_id},
        {"redirect_uri", redirect_uri},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"remember", remember ? "true" : "false"},
    };
    // The first pair gets '?' and every later one '&', with key and value form-encoded; for
    // example, remember off ends the URL with "&remember=false".
    char sep = '?';
    for (auto& [k, v] : pairs) {
        url.push_back(sep);
        url += form_urlencode(k);
        url.push_back('=');
        url += form_urlencode(v);
        sep = '&';
    }
    return url;
}

void complete_sign_in(SignInAttempt attempt) {
    // NETWORK is the outcome if obtain_session throws before assigning.
    Outcome outcome = std::unexpected(AuthErrorCode::NETWORK);
    try {
        outcome = obtain_session(attempt);
    } catch (...) {
        outcome = std::unexpected(AuthErrorCode::NETWORK); // nothing escapes the task
    }
    // An exception from publish is swallowed so the detached thread never ends the process.
    try {
        publish(attempt, std::move(outcome));
    } catch (...) {
    }
}

bool wait_sign_in_tasks(AuthInner& auth, std::chrono::milliseconds timeout) {
    // A local copy of the shared pointer keeps the counter alive for the whole wait.
    auto tasks = auth.sign_in_tasks;
    std::unique_lock lock(tasks->mu);
    // False when the timeout passes with tasks still running.
    return tasks->cv.wait_for(lock, timeout, [&] { return tasks->running == 0; });
}

bool auth_shutdown(const AuthState& auth, std::chrono::milliseconds timeout) {
    // With no usable auth state there is no task to wait for.
    if (auth.unavailable()) return true;
    AuthInner& inner = *auth.inner();
    {
        std::lock_guard lock(inner.mutex);
        // Under the mutex, cancelling makes the task's publish find no pending entry, so it
        // revokes its tokens rather than storing them.
        inner.state.cancel_pending();
    }
    return wait_sign_in_tasks(inner, timeout);
}

std::string auth_start(const AuthState& auth, bool remember, Opener& opener, std::string brand_svg) {
    if (auto code = auth.unavailable()) return unavailable_status_reply(*code);
    std::shared_ptr<AuthInner> inner = auth.inner();
    std::lock_guard lock(inner->mutex);
    SignInState& state = inner->state;
    auto fail = [&](AuthErrorCode code) {
        state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::error, code};
        return auth_status_json(state.snapshot);
    };

    // An attempt already pending or a live session makes start return the current status
    // unchanged.
    if (state.pending || state.session) return auth_status_json(state.snapshot);
    // A saved sign-in never outlives the start of a new one.
    if (auto deleted = vault_delete(*inner->vault); !deleted) return fail(deleted.error());

    auto listener = open_callback_listener();
    if (!listener) return fail(listener.error());
    // A listener port below 1024 is refused as a callback target.
    if (listener->port < 1024) return fail(AuthErrorCode::INVALID_CALLBACK);

    auto verifier = random_token(inner->random);
    if (!verifier) return fail(verifier.error());
    auto expected_state = random_token(inner->random);
    if (!expected_state) return fail(expected_state.error());

    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port) + "/auth/callback";
    std::string browser_url = build_authorize_url(inner->config, redirect_uri, pkce_challenge(verifier->view()),
                                                  expected_state->view(), remember);

    // The new generation voids the publish of any earlier task and any avatar fetch already in
    // flight.
    ++state.generation;
    state.retry_at.reset();
    state.retry_attempts = 0;
    state.restore_attempted = true; // the vault was just emptied

    auto channel = std::make_shared<CancelChannel>();
    SignInAttempt attempt{std::move(*listener),
                          std::move(*verifier),
                          std::string(expected_state->view()),
                          redirect_uri,
                          browser_url,
                          inner,
                          channel,
                          state.generation,
                          remember,
                          std::move(brand_svg)};
    {
        // The count rises before the thread exists, so a shutdown wait cannot miss the task; if
        // creating the thread throws, the catch takes it back.
        std::lock_guard count(inner->sign_in_tasks->mu);
        ++inner->sign_in_tasks->running;
    }
    try {
        std::thread([a = std::move(attempt)]() mutable {
            TaskCount counted(a.auth->sign_in_tasks);
            complete_sign_in(std::move(a));
        }).detach();
    } catch (...) {
        std::lock_guard count(inner->sign_in_tasks->mu);
        --inner->sign_in_tasks->running;
        return fail(AuthErrorCode::NETWORK);
    }

    // These are set while the state mutex is still held, so the task's publish, which needs the
    // same mutex, cannot run before the pending entry exists.
    state.snapshot = AuthSnapshot{std::nullopt, AuthStatus::pending, std::nullopt};
    auto pending = std::make_shared<PendingSignIn>();
    pending->browser_url = browser_url;
    pending->cancel_signal = CancelSender(channel);
    state.pending = pending;

    // If the browser cannot be opened, the just-created pending attempt is cancelled and the
    // status becomes BROWSER_UNAVAILABLE.
    if (!opener.open(browser_url)) {
        state.cancel_pending();
        return fail(AuthErrorCode::BROWSER_UNAVAILABLE);
    }
    return auth_status_json(state.snapshot);
}

} // namespace vade
