// The fixed sign-in configuration: the service's two addresses (built-in
// constants; tests pass others) and the key that binds the saved sign-in and
// the lease to that pair of addresses.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_types.h"

namespace vade {

struct AuthEndpoints {
    std::string api;       // the API origin, e.g. https://auth.example.test
    std::string authorize; // the authorize page, path /vade/authorize
    static AuthEndpoints built_in();
};

struct AuthUrl {
    std::string scheme;
    std::string host;
    std::optional<std::string> port; // as written, when written
    std::string path;
    std::string origin() const;      // scheme://host[:port]
};

struct AuthConfig {
    AuthUrl api_url;
    AuthUrl authorize_url;
    std::string api_base;       // the API origin text exactly as configured
    std::string credential_key; // "session-" + base64url(SHA-256("{api}|{authorize}"))
};

std::expected<AuthConfig, AuthErrorCode> build_auth_config(const AuthEndpoints& endpoints = AuthEndpoints::built_in());

std::string make_credential_key(std::string_view api_text, std::string_view authorize_text);
// 1 to 128 characters, each an ASCII letter, digit, "-" or "_".
bool credential_key_allowed(std::string_view key);

} // namespace vade
