// The operating system's credential store, as the sign-in sees it: one secret
// text per (service, account). Implementations: the Secret Service through
// libsecret (vault_libsecret.h); tests use an in-memory double. There is no
// plain-file form: a store that cannot be reached is an error, never a fallback.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_string.h"

namespace vade {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, or none when there is no entry. Errors are short English phrases.
    virtual std::expected<std::optional<SecretString>, std::string> get(std::string_view service,
                                                                       std::string_view account) = 0;
    // Stores the text, replacing any earlier one.
    virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
    // Removes the entry; a missing entry is success.
    virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

} // namespace vade
