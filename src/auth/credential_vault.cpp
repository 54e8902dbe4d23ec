/*
 * Wraps the credential store for this installation's one entry, and opens the per-key lease file
 * under the local application-data folder. Every store call passes the application identifier and
 * the credential key, and any store failure becomes VAULT_UNAVAILABLE. The lease path is built
 * from the same key, so two processes with one key contend for one lock file.
 */
#include "auth/credential_vault.h"

#include "platform/files.h"
#include "vade_config.h"

namespace vade {

std::expected<std::optional<SecretString>, AuthErrorCode> vault_get(const CredentialVault& vault) {
    // A missing entry comes back as an empty optional, kept apart from a failed read.
    auto r = vault.store->get(config::app_identifier, vault.credential_key);
    if (!r) return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    return std::move(*r);
}

std::expected<void, AuthErrorCode> vault_set(const CredentialVault& vault, std::string_view text) {
    if (!vault.store->set(config::app_identifier, vault.credential_key, text))
        return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    return {};
}

std::expected<void, AuthErrorCode> vault_delete(const CredentialVault& vault) {
    if (!vault.store->remove(config::app_identifier, vault.credential_key))
        return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    return {};
}

std::expected<AuthLease, AuthErrorCode> open_auth_lease(const CredentialVault& vault, const LocalAppDataFn& local_app_data) {
    auto root = local_app_data();
    // A missing, empty or relative root is refused before any path is built, so the lease is never
    // placed relative to the working directory.
    if (!root || root->empty() || !root->is_absolute()) return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    auto folder = *root / "VezivOvezi" / "Vade" / "auth-leases";
    auto file = folder / (vault.credential_key + ".lock");
    if (!refuse_linked_path(file)) return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    // Who holds a sign-in is this user's business alone.
    if (!make_private_folder(folder)) return std::unexpected(AuthErrorCode::VAULT_UNAVAILABLE);
    auto lease = lock_file_exclusive(file);
    if (!lease) {
        // Only a lock held elsewhere becomes SESSION_IN_USE; every other lock failure reads as the
        // vault being unavailable.
        return std::unexpected(lease.error().kind == LockFailure::Kind::in_use ? AuthErrorCode::SESSION_IN_USE
                                                                               : AuthErrorCode::VAULT_UNAVAILABLE);
    }
    return std::move(*lease);
}

} // namespace vade
