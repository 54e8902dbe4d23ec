// Signed release statements: the trust key, the envelope and its strict
// Ed25519 verification with the policy every release must meet. Pure
// computation: the caller reads the bytes and passes the time when the
// validity window is to be enforced.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr std::size_t max_envelope_bytes = 16384;
inline constexpr std::uint64_t max_release_sequence = 9007199254740991; // 2^53 - 1
inline constexpr std::uint64_t max_release_length = 268435456;          // 256 MiB
inline constexpr std::uint64_t max_validity_seconds = 604800;           // 7 days
inline constexpr std::uint64_t clock_skew_seconds = 300;
inline constexpr std::size_t max_version_bytes = 64;

inline constexpr char invalid_metadata_text[] = "invalid metadata or trust key";
inline constexpr char incompatible_release_text[] = "incompatible release";
inline constexpr char metadata_expired_text[] = "metadata expired or clock invalid";
inline constexpr char invalid_public_key_text[] = "invalid public key";
inline constexpr char weak_public_key_text[] = "weak public key";

// The Ed25519 public key that verifies every envelope.
struct TrustKey {
    std::array<std::uint8_t, 32> encoding{};
};

// What a release must name to be ours, and the prefix of the signed message.
// The product uses the built-in values; tests bring their own.
struct ReleasePolicy {
    std::string signed_prefix; // 20 printable ASCII characters; a NUL follows in the message
    std::string product;
    std::string target;
    std::string channel;

    static const ReleasePolicy& built_in();
};

// The 44 characters of standard Base64 of a 32-byte key that decodes to a
// curve point not of small order.
UpdateResult<TrustKey> load_trust_key(std::string_view text);

// The key compiled into this build.
UpdateResult<TrustKey> built_in_trust_key();

// True when the 32 bytes decode to a point of the curve (RFC 8032 5.1.3).
bool decodes_to_curve_point(const std::array<std::uint8_t, 32>& encoding);
// True for the encodings of the eight points whose order divides 8.
bool is_small_order_encoding(const std::array<std::uint8_t, 32>& encoding);

// Envelope bytes -> the release they vouch for. With `now` (Unix seconds) the
// validity window is enforced, allowing the signer's clock 300 s ahead.
UpdateResult<Release> verify_signed_release(std::string_view bytes, const TrustKey& key,
                                            std::optional<std::uint64_t> now,
                                            const ReleasePolicy& policy = ReleasePolicy::built_in());

// The bytes the signature covers: prefix, NUL, payload.
std::string signed_message(std::string_view prefix, std::string_view payload);

} // namespace vade::update
