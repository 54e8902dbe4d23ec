/*
 * Checks signed release envelopes in order: verify_signed_release bounds the input, parses the
 * two-member JSON envelope, decodes payload and signature, and verifies the signature over
 * signed_message with libsodium. It then parses the release and applies check_policy, plus the
 * validity window when a time is given. load_trust_key screens a key before use by decoding it as
 * a curve point with OpenSSL big numbers and refusing the small-order encodings. libsodium is
 * initialised once per process through ensure_sodium before the first verification.
 */
#include "update/signed_release.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <sodium.h>

#include "base/base64.h"
#include "base/json.h"
#include "update/semver.h"
#include "vade_config.h"

namespace vade::update {
namespace {

// call_once makes concurrent first verifications initialise libsodium exactly once.
void ensure_sodium() {
    static std::once_flag once;
    // sodium_init only fails when the system has no random source, which
    // verification does not use.
    std::call_once(once, [] { if (sodium_init() < 0) std::abort(); });
}

// These deleters free the big numbers and the context on every early return.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }
// Parses a decimal constant; the result owns the number BN_dec2bn allocated.
Bn bn_dec(const char* text) {
    BIGNUM* b = nullptr;
    BN_dec2bn(&b, text);
    return Bn(b);
}

// y-coordinates (sign bit ignored) of the points of order 1, 2, 4 and 8.
constexpr std::uint8_t small_order_y[5][32] = {
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// Every policy failure gives this same message, without naming the field that failed.
UpdateError incompatible() { return UpdateError::message(incompatible_release_text); }

// Accepts only plain versions, with no pre-release or build. Because issued_at < expires_at is
// tested first, the window-length subtraction cannot wrap.
std::optional<UpdateError> check_policy(const Release& r, const SemVer& v, const ReleasePolicy& policy) {
    bool ok = r.protocol == 1 && r.product == policy.product && r.target == policy.target &&
              r.channel == policy.channel && r.sequence >= 1 && r.sequence <= max_release_sequence &&
              r.data_schema == 1 && v.is_plain() && r.version.size() <= max_version_bytes && r.length >= 1 &&
              r.length <= max_release_length && is_lower_hex_digest(r.sha256) && r.issued_at < r.expires_at &&
              r.expires_at - r.issued_at <= max_validity_seconds;
    if (!ok) return incompatible();
    return std::nullopt;
}

} // namespace

// Built once on first use from compile-time configuration, then shared for the life of the
// process.
const ReleasePolicy& ReleasePolicy::built_in() {
    static const ReleasePolicy policy{config::update_signed_prefix, config::app_identifier, config::update_target,
                                      config::update_channel};
    return policy;
}

// Recovers x from y through x^2 = u/v using a single exponentiation. The encoding is a point only
// when v x^2 equals u or -u.
bool decodes_to_curve_point(const std::array<std::uint8_t, 32>& encoding) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    // p = 2^255 - 19; d = -121665/121666 mod p.
    Bn p = bn_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    Bn d = bn_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    Bn one = bn();
    BN_one(one.get());

    std::array<std::uint8_t, 32> y_bytes = encoding;
    bool x_sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7f;
    Bn y(BN_lebin2bn(y_bytes.data(), 32, nullptr));
    // A y of p or more is a non-canonical encoding and is refused.
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    Bn y2 = bn(), u = bn(), v = bn(), t = bn(), x = bn(), e = bn(), vx2 = bn(), neg_u = bn();
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());          // u = y^2 - 1
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());           // v = d y^2 + 1
    // x = u v^3 (u v^7)^((p-5)/8)
    Bn v3 = bn(), v7 = bn();
    BN_mod_sqr(t.get(), v.get(), p.get(), ctx.get());
    BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), ctx.get());
    BN_mod_sqr(t.get(), v3.get(), p.get(), ctx.get());
    BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), ctx.get());
    BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), ctx.get());
    // e = (p - 5) / 8, computed as p - 1 - 4 shifted right by three bits.
    BN_sub(e.get(), p.get(), BN_value_one());
    BN_sub_word(e.get(), 4);
    BN_rshift(e.get(), e.get(), 3);
    BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());
    BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), ctx.get());
    BN_mod_mul(x.get(), x.get(), t.get(), p.get(), ctx.get());

    BN_mod_sqr(vx2.get(), x.get(), p.get(), ctx.get());
    BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), ctx.get());
    BN_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), ctx.get());
    // If v x^2 = u, x is already a root. If v x^2 = -u, the multiplier below corrects it. Anything
    // else means u/v has no root and y names no point.
    if (BN_cmp(vx2.get(), u.get()) == 0) {
        // x is a square root
    } else if (BN_cmp(vx2.get(), neg_u.get()) == 0) {
        // x * 2^((p-1)/4) is
        BN_sub(e.get(), p.get(), BN_value_one());
        // e = (p - 1) / 4; multiplying by 2^e turns a root of -u/v into a root of u/v.
        BN_rshift(e.get(), e.get(), 2);
        BN_set_word(t.get(), 2);
        BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());
        BN_mod_mul(x.get(), x.get(), t.get(), p.get(), ctx.get());
    } else {
        return false;
    }
    // x = 0 has only one valid encoding, so a set sign bit together with it is refused.
    return !(BN_is_zero(x.get()) && x_sign);
}

// Compares the low 31 bytes exactly and the last byte with its sign bit masked, so each entry
// covers both signs of x.
bool is_small_order_encoding(const std::array<std::uint8_t, 32>& encoding) {
    for (const auto& y : small_order_y) {
        bool same = std::equal(y, y + 31, encoding.begin()) && (encoding[31] & 0x7f) == y[31];
        if (same) return true;
    }
    return false;
}

// Checks run in order: strict Base64, exactly 32 bytes, a real curve point, then not of small
// order, each with its own error.
UpdateResult<TrustKey> load_trust_key(std::string_view text) {
    auto bytes = base64_decode_strict(text);
    if (!bytes) return std::unexpected(UpdateError::base64(bytes.error()));
    if (bytes->size() != 32) return std::unexpected(UpdateError::message(invalid_public_key_text));
    TrustKey key;
    std::copy(bytes->begin(), bytes->end(), key.encoding.begin());
    if (!decodes_to_curve_point(key.encoding)) return std::unexpected(UpdateError::signature());
    if (is_small_order_encoding(key.encoding)) return std::unexpected(UpdateError::message(weak_public_key_text));
    return key;
}

UpdateResult<TrustKey> built_in_trust_key() { return load_trust_key(config::update_trust_key); }

// With a fixed-length prefix, the NUL marks unambiguously where the payload begins.
std::string signed_message(std::string_view prefix, std::string_view payload) {
    std::string message;
    message.reserve(prefix.size() + 1 + payload.size());
    message.append(prefix);
    message.push_back('\0');
    message.append(payload);
    return message;
}

UpdateResult<Release> verify_signed_release(std::string_view bytes, const TrustKey& key,
                                            std::optional<std::uint64_t> now, const ReleasePolicy& policy) {
    // Bounded before anything is parsed, decoded or hashed.
    if (bytes.size() > max_envelope_bytes || is_small_order_encoding(key.encoding))
        return std::unexpected(UpdateError::message(invalid_metadata_text));

    auto envelope = parse_ordered_json(bytes);
    if (!envelope) return std::unexpected(UpdateError::json(envelope.error()));
    // Exactly two members are required, so an envelope with extra fields is refused rather than
    // ignored.
    if (!envelope->is_object() || envelope->size() != 2 || !envelope->contains("payload") ||
        !envelope->contains("signature"))
        return std::unexpected(UpdateError::json("envelope: expected exactly the members payload and signature"));
    const auto& payload_text = (*envelope)["payload"];
    const auto& signature_text = (*envelope)["signature"];
    if (!payload_text.is_string() || !signature_text.is_string())
        return std::unexpected(UpdateError::json("envelope: payload and signature must be strings"));

    auto payload = base64_decode_strict(payload_text.get_ref<const std::string&>());
    if (!payload) return std::unexpected(UpdateError::base64("payload: " + payload.error()));
    auto signature = base64_decode_strict(signature_text.get_ref<const std::string&>());
    if (!signature) return std::unexpected(UpdateError::base64("signature: " + signature.error()));
    // A signature of the wrong length is reported as a signature error, not as a decoding one.
    if (signature->size() != crypto_sign_BYTES) return std::unexpected(UpdateError::signature());

    // libsodium's verifier is the strict one: canonical S, R and the key not
    // of small order, the key canonical, no cofactor in the equation, and R
    // compared byte for byte with the recomputed point.
    ensure_sodium();
    // The signature covers the decoded payload bytes, not their Base64 text, placed behind the
    // policy's prefix.
    std::string message = signed_message(policy.signed_prefix, *payload);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    key.encoding.data()) != 0)
        return std::unexpected(UpdateError::signature());

    // The payload is parsed only after the signature has been verified.
    auto release = parse_release_payload(*payload);
    if (!release) return std::unexpected(release.error());
    auto version = parse_semver(release->version);
    if (!version) return std::unexpected(UpdateError::version(version.error()));
    if (auto refused = check_policy(*release, *version, policy)) return std::unexpected(*refused);

    if (now) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        // Computes now + skew, saturating at the largest value instead of wrapping; a now of 1000
        // allows an issue time up to 1300.
        std::uint64_t latest_issue = *now > max - clock_skew_seconds ? max : *now + clock_skew_seconds;
        // Expiry is strict: when now equals expires_at, the release is already refused.
        if (!(*now < release->expires_at && release->issued_at <= latest_issue))
            return std::unexpected(UpdateError::message(metadata_expired_text));
    }
    return release;
}

} // namespace vade::update
