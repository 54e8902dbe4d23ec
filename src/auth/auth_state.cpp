/*
 * Builds the shared sign-in state at start-up in a fixed order: configuration, credential key
 * check, credential store, vault, lease, HTTP client, then AuthInner. The first failure returns
 * the unavailable form with its code. Each null dependency in AuthDeps falls back to the real
 * platform piece.
 */
#include "auth/auth_state.h"

#include "platform/dirs.h"
#include "platform/vault_libsecret.h"
#include "vade_config.h"

namespace vade {

HttpClientSettings auth_http_settings() {
    HttpClientSettings s;
    s.user_agent = config::auth_user_agent;
    s.connect_timeout = std::chrono::seconds(5);
    s.total_timeout = std::chrono::seconds(10);
    return s;
}

std::string unavailable_status_reply(AuthErrorCode startup_error) {
    return auth_status_json(AuthSnapshot{std::nullopt, AuthStatus::error, startup_error});
}

AuthState new_auth_state() { return new_auth_state(AuthDeps{}); }

AuthState new_auth_state(AuthDeps deps) {
    auto config = build_auth_config(deps.endpoints);
    if (!config) return AuthState(AuthErrorCode::CONFIGURATION);
    if (!credential_key_allowed(config->credential_key)) return AuthState(AuthErrorCode::CONFIGURATION);

    // The Secret Service needs no installing; an unreachable one fails each call instead.
    auto store = deps.store ? deps.store : make_secret_service_store();
    if (!store) return AuthState(AuthErrorCode::VAULT_UNAVAILABLE);
    auto vault = std::make_shared<CredentialVault>(CredentialVault{config->credential_key, std::move(store)});

    LocalAppDataFn local = deps.local_app_data ? deps.local_app_data : LocalAppDataFn([] { return local_app_data(); });
    // The lease is opened against the vault, which carries the credential key, before the HTTP
    // client exists. Its error code is returned as given.
    auto lease = open_auth_lease(*vault, local);
    if (!lease) return AuthState(lease.error());

    auto client = HttpClient::create(std::move(deps.http));
    if (!client) return AuthState(AuthErrorCode::CONFIGURATION); // the lease closes with `lease`

    AuthHttpClient http{*config, std::move(*client), deps.clock ? deps.clock : &system_clock(),
                        deps.sleeper ? deps.sleeper : &system_sleeper(), deps.retry_pause};
    auto inner = std::make_shared<AuthInner>(*config, std::move(http), std::move(*lease), std::move(vault),
                                             deps.random ? std::move(deps.random) : RandomSource(system_random));
    // callback_limits is set after construction because the AuthInner constructor takes no such
    // argument.
    inner->callback_limits = deps.callback_limits;
    return AuthState(std::move(inner));
}

} // namespace vade
