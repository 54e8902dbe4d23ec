/*
 * Reads, writes and removes one secret per service and account pair through libsecret, under a
 * single schema with those two string attributes. Each method copies its views into std::string so
 * the C calls get NUL-terminated text, and ends its attribute list with nullptr. A GError becomes
 * a short message through take_error. A missing entry is not an error: get returns an empty
 * optional, and remove succeeds.
 */
#include "platform/vault_libsecret.h"

#include <cstring>

#include <libsecret/secret.h>

namespace vade {
namespace {

const SecretSchema* schema() {
    // A function-local static builds the schema once, on first call; the attribute table ends at
    // the entry whose name is nullptr.
    static const SecretSchema s = {
        "com.vezivovezi.vade.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// The store's own detail is dropped by the callers; keep it short and never
// include the secret.
std::string take_error(GError* err, const char* what) {
    // err may be null when a call reports failure without an error, so the text falls back to
    // "unknown failure".
    std::string m = std::string(what) + ": " + (err && err->message ? err->message : "unknown failure");
    // The GError is freed here, so callers must not touch it afterwards.
    if (err) g_error_free(err);
    return m;
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<SecretString>, std::string> get(std::string_view service,
                                                               std::string_view account) override {
        std::string s(service), a(account);
        GError* err = nullptr;
        // The nonpageable lookup returns the secret in memory kept out of swap, and
        // secret_password_free releases it.
        gchar* found = secret_password_lookup_nonpageable_sync(schema(), nullptr, &err, "service", s.c_str(),
                                                               "account", a.c_str(), nullptr);
        if (err) {
            if (found) secret_password_free(found);
            return std::unexpected(take_error(err, "secret lookup failed"));
        }
        // No matching item and no error means nothing is stored, which is a successful empty
        // result.
        if (!found) return std::optional<SecretString>{};
        SecretString text{std::string_view(found, std::strlen(found))};
        secret_password_free(found); // zeros the library's copy
        return std::optional<SecretString>{std::move(text)};
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
        // The secret reaches libsecret as a C string, so a NUL byte would silently cut the stored
        // value short.
        if (secret.find('\0') != std::string_view::npos) return std::unexpected(std::string("secret holds a NUL byte"));
        std::string s(service), a(account);
        SecretString text(secret); // NUL-terminated, wiped afterwards
        GError* err = nullptr;
        std::string label = "Zuriz Vade (" + a + ")";
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                 nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
        // FALSE with no error still fails, with the fallback text.
        if (err || !ok) return std::unexpected(take_error(err, "secret store failed"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        std::string s(service), a(account);
        GError* err = nullptr;
        secret_password_clear_sync(schema(), nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
        // FALSE without an error means there was nothing to remove.
        if (err) return std::unexpected(take_error(err, "secret removal failed"));
        return {};
    }
};

} // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

} // namespace vade
