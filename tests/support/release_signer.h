// Signs release metadata the way the release tooling does: an Ed25519 key
// pair from libsodium, payloads written from a Release, envelopes with the
// standard Base64 of payload and signature. Tests tamper with any piece.
#pragma once

#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/base64.h"
#include "base/json.h"
#include "update/release.h"
#include "update/signed_release.h"

namespace vade::testing {

class ReleaseSigner {
public:
    ReleaseSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
    }
    // A fixed key from a 32-byte seed, for reproducible files.
    explicit ReleaseSigner(const std::array<std::uint8_t, 32>& seed) {
        if (sodium_init() < 0) std::abort();
        crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
    }
    ~ReleaseSigner() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

    update::TrustKey trust_key() const { return update::TrustKey{public_key_}; }
    std::string trust_key_text() const {
        return base64_encode(std::string_view(reinterpret_cast<const char*>(public_key_.data()), 32));
    }

    // The 64-byte detached signature of exactly `message`.
    std::string sign_raw(std::string_view message) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key_.data());
        return sig;
    }

    // An envelope over payload bytes, signed with the prefix and NUL before them.
    std::string envelope(std::string_view payload, std::string_view prefix = test_prefix) const {
        return envelope_of(payload, sign_raw(update::signed_message(prefix, payload)));
    }
    std::string envelope(const update::Release& release, std::string_view prefix = test_prefix) const {
        return envelope(payload_of(release), prefix);
    }

    static std::string payload_of(const update::Release& release) { return dump_json(update::release_to_json(release)); }
    static std::string envelope_of(std::string_view payload, std::string_view signature) {
        ordered_json e = ordered_json::object();
        e["payload"] = base64_encode(payload);
        e["signature"] = base64_encode(signature);
        return dump_json(e);
    }

    static constexpr std::string_view test_prefix = "VADE-TESTING-META-V1";
    static constexpr std::string_view test_product = "com.vezivovezi.vade";
    static constexpr std::string_view test_target = "x86_64-unknown-linux-gnu";

    static const update::ReleasePolicy& policy() {
        static const update::ReleasePolicy p{std::string(test_prefix), std::string(test_product),
                                             std::string(test_target), "stable"};
        return p;
    }

    // A release that passes every policy check, issued at `issued_at`.
    static update::Release valid_release(std::uint64_t sequence = 5, std::uint64_t issued_at = 1'800'000'000) {
        update::Release r;
        r.protocol = 1;
        r.product = test_product;
        r.target = test_target;
        r.channel = "stable";
        r.sequence = sequence;
        r.version = "1.2.3";
        r.issued_at = issued_at;
        r.expires_at = issued_at + 86400;
        r.sha256 = std::string(64, 'a');
        r.length = 1000;
        r.data_schema = 1;
        return r;
    }

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

} // namespace vade::testing
