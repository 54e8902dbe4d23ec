// The one credential entry of this installation's sign-in, and the lease file
// that keeps a second process with the same key from using it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_types.h"
#include "base/secret_string.h"
#include "platform/file_lock.h"
#include "platform/vault.h"

namespace vade {

struct CredentialVault {
    std::string credential_key;             // the entry's account name and the lease file's name
    std::shared_ptr<CredentialStore> store; // service: the application identifier
};

// Every caller reaches the store only through these; any store failure is VAULT_UNAVAILABLE.
std::expected<std::optional<SecretString>, AuthErrorCode> vault_get(const CredentialVault& vault);
std::expected<void, AuthErrorCode> vault_set(const CredentialVault& vault, std::string_view text);
std::expected<void, AuthErrorCode> vault_delete(const CredentialVault& vault); // a missing entry is success

// Held for the life of the sign-in state, never read or written.
using AuthLease = LockedFile;

using LocalAppDataFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// <Local AppData>/VezivOvezi/Vade/auth-leases/{credential_key}.lock, locked
// exclusively. SESSION_IN_USE when another holder has it; VAULT_UNAVAILABLE
// for an unknown or relative folder, a symbolic link on the path, or any other failure.
std::expected<AuthLease, AuthErrorCode> open_auth_lease(const CredentialVault& vault, const LocalAppDataFn& local_app_data);

} // namespace vade
