/*
 * Tests verify_signed_release, which takes envelope bytes, a trust key, an optional current time
 * and a policy, and returns either the signed Release or an UpdateError. The table fixes each
 * outcome's error kind, and for the library's own phrases its exact text. Every Case builds its
 * Input from one shared ReleaseSigner. The helpers sign a possibly changed Release, sign a changed
 * JSON payload or raw text, or alter the payload or signature after signing. Further tests cover
 * the returned release, a foreign signer, trust key loading, the built-in key, release identity,
 * semantic version precedence, and seed files written by an independent writer.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/release_signer.h"
#include "update/journal.h"
#include "update/semver.h"
#include "update/signed_release.h"

namespace vade::update {
namespace {

using testing::ReleaseSigner;
using Kind = UpdateError::Kind;

// A fixed issue time lets the clock cases work from known offsets. For example, the release
// expires at issued + 86400, so a clock at that value is already too late.
constexpr std::uint64_t issued = 1'800'000'000;

// What one verification should give: a release, or an error of this kind
// (and, for the library's own phrases, exactly this text).
struct Expect {
    // When kind is empty, verification must succeed.
    std::optional<Kind> kind;
    // An empty text means only the kind is compared.
    std::string text;
};
const Expect verifies{std::nullopt, ""};
Expect message(const char* text) { return {Kind::message, text}; }
const Expect json_error{Kind::json, ""};
const Expect base64_error{Kind::base64, ""};
const Expect signature_error{Kind::signature, "signature error"};
const Expect version_error{Kind::version, ""};

struct Input {
    std::string bytes;
    TrustKey key;
    // An empty now skips every clock check. That is why "expired without a clock" still verifies
    // with a window of 1 to 2.
    std::optional<std::uint64_t> now;
};

struct Case {
    const char* name;
    std::function<Input(const ReleaseSigner&)> make;
    Expect expect;
};

// The change is made before signing, so the signature stays valid and only the checks after
// signature verification can refuse the release.
Input signed_release(const ReleaseSigner& s, const std::function<void(Release&)>& change = {},
                     std::optional<std::uint64_t> now = std::nullopt) {
    Release r = ReleaseSigner::valid_release(5, issued);
    if (change) change(r);
    return {s.envelope(r), s.trust_key(), now};
}

// The JSON is changed after conversion and then serialized and signed. This tests how strictly the
// payload is read when the signature itself is good.
Input signed_payload(const ReleaseSigner& s, const std::function<void(ordered_json&)>& change) {
    ordered_json j = release_to_json(ReleaseSigner::valid_release(5, issued));
    change(j);
    return {s.envelope(dump_json(j)), s.trust_key(), std::nullopt};
}

Input signed_text(const ReleaseSigner& s, std::string payload) { return {s.envelope(payload), s.trust_key(), {}}; }

// The envelope's fields decoded, changed by `change`, and written back.
Input tampered(const ReleaseSigner& s, const std::function<void(std::string& payload, std::string& sig)>& change) {
    // The signature covers signed_message with the test prefix. Whatever change makes afterwards
    // is made to already-signed data, unless it re-signs.
    std::string payload = ReleaseSigner::payload_of(ReleaseSigner::valid_release(5, issued));
    std::string sig = s.sign_raw(signed_message(ReleaseSigner::test_prefix, payload));
    change(payload, sig);
    return {ReleaseSigner::envelope_of(payload, sig), s.trust_key(), {}};
}

std::string valid_payload_b64() {
    return base64_encode(ReleaseSigner::payload_of(ReleaseSigner::valid_release(5, issued)));
}

// Every case name is also the test name after the generator below replaces its non-alphanumeric
// characters.
const Case cases[] = {
    {"valid", [](auto& s) { return signed_release(s); }, verifies},
    {"signature byte changed", [](auto& s) { return tampered(s, [](auto&, auto& sig) { sig[10] ^= 1; }); },
     signature_error},
    {"message byte changed",
     [](auto& s) { return tampered(s, [](auto& p, auto&) { p[p.find("1.2.3") + 4] = '4'; }); }, signature_error},
    {"key byte changed",
     [](auto& s) {
         auto in = signed_release(s);
         // The key still has 32 bytes but no longer matches the signing key, so the result must be
         // a signature error, not a format error.
         in.key.encoding[3] ^= 0x10;
         return in;
     },
     signature_error},
    {"signed without prefix",
     [](auto& s) {
         // Signing the bare payload without the prefix must not verify. Only a signature over the
         // prefixed message counts.
         return tampered(s, [&](auto& p, auto& sig) { sig = s.sign_raw(p); });
     },
     signature_error},
    {"signature 63 bytes", [](auto& s) { return tampered(s, [](auto&, auto& sig) { sig.pop_back(); }); },
     signature_error},
    {"signature 65 bytes", [](auto& s) { return tampered(s, [](auto&, auto& sig) { sig.push_back('x'); }); },
     signature_error},
    {"S equal to the group order",
     [](auto& s) {
         // Ed25519 needs S below L, so S equal to L is the smallest non-canonical value and must
         // be refused even though R is untouched.
         return tampered(s, [](auto&, auto& sig) {
             // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
             const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
             // Bytes 32 to 63 of the signature are S. R in bytes 0 to 31 is kept.
             sig.replace(32, 32, reinterpret_cast<const char*>(L), 32);
         });
     },
     signature_error},
    {"weak key at verification",
     [](auto& s) {
         auto in = signed_release(s);
         // The encoding is set directly on the Input, bypassing load_trust_key, so this checks
         // that verify_signed_release refuses it on its own, with invalid_metadata_text rather
         // than a signature error.
         in.key.encoding = {};
         in.key.encoding[0] = 1;
         return in;
     },
     message(invalid_metadata_text)},
    {"16385 bytes",
     [](auto& s) {
         auto in = signed_release(s);
         // Trailing spaces pad the envelope to exactly one byte over max_envelope_bytes. An
         // envelope of N bytes gets max + 1 − N spaces, and only its size can make it fail, since
         // the next case verifies.
         in.bytes.append(max_envelope_bytes + 1 - in.bytes.size(), ' ');
         return in;
     },
     message(invalid_metadata_text)},
    {"exactly 16384 bytes",
     [](auto& s) {
         auto in = signed_release(s);
         // Padding to exactly the limit still verifies, so trailing whitespace is accepted and the
         // limit is inclusive.
         in.bytes.append(max_envelope_bytes - in.bytes.size(), ' ');
         return in;
     },
     verifies},
    {"window of 7 days", [](auto& s) { return signed_release(s, [](Release& r) { r.expires_at = r.issued_at + 604800; }); },
     verifies},
    {"window too long",
     [](auto& s) { return signed_release(s, [](Release& r) { r.expires_at = r.issued_at + 604801; }); },
     message(incompatible_release_text)},
    {"empty window", [](auto& s) { return signed_release(s, [](Release& r) { r.expires_at = r.issued_at; }); },
     message(incompatible_release_text)},
    {"clock at expires_at", [](auto& s) { return signed_release(s, {}, issued + 86400); },
     message(metadata_expired_text)},
    {"clock one second before expiry", [](auto& s) { return signed_release(s, {}, issued + 86399); }, verifies},
    {"issued 300 s ahead of the clock", [](auto& s) { return signed_release(s, {}, issued - 300); }, verifies},
    {"issued 301 s ahead of the clock", [](auto& s) { return signed_release(s, {}, issued - 301); },
     message(metadata_expired_text)},
    {"expired without a clock",
     [](auto& s) { return signed_release(s, [](Release& r) { r.issued_at = 1; r.expires_at = 2; }); }, verifies},
    {"clock at the largest time",
     [](auto& s) { return signed_release(s, {}, std::numeric_limits<std::uint64_t>::max()); },
     message(metadata_expired_text)},
    {"unknown payload member", [](auto& s) { return signed_payload(s, [](auto& j) { j["extra"] = 1; }); },
     json_error},
    {"missing payload member", [](auto& s) { return signed_payload(s, [](auto& j) { j.erase("channel"); }); },
     json_error},
    {"payload members reordered",
     [](auto& s) {
         // ordered_json keeps insertion order, so walking the members in reverse writes the
         // payload with its members in reverse order. It still verifies, so member order is not
         // checked.
         return signed_payload(s, [](auto& j) {
             ordered_json r = ordered_json::object();
             for (auto it = j.rbegin(); it != j.rend(); ++it) r[it.key()] = it.value();
             j = r;
         });
     },
     verifies},
    {"duplicate payload key",
     [](auto& s) {
         auto p = ReleaseSigner::payload_of(ReleaseSigner::valid_release(5, issued));
         // Position 1 is just after the opening brace, so this adds a second protocol member ahead
         // of the first one.
         p.insert(1, "\"protocol\":1,");
         return signed_text(s, p);
     },
     json_error},
    {"protocol as a fraction", [](auto& s) { return signed_payload(s, [](auto& j) { j["protocol"] = 1.0; }); },
     json_error},
    {"negative length", [](auto& s) { return signed_payload(s, [](auto& j) { j["length"] = -1; }); }, json_error},
    {"data_schema beyond 32 bits",
     [](auto& s) { return signed_payload(s, [](auto& j) { j["data_schema"] = 4294967297ull; }); }, json_error},
    {"version a number", [](auto& s) { return signed_payload(s, [](auto& j) { j["version"] = 1; }); }, json_error},
    {"text after the payload",
     [](auto& s) { return signed_text(s, ReleaseSigner::payload_of(ReleaseSigner::valid_release(5, issued)) + "x"); },
     json_error},
    {"third envelope member",
     [](auto& s) {
         auto in = signed_release(s);
         // An extra member in the envelope object must be refused, even though payload and
         // signature are intact.
         in.bytes.insert(1, "\"note\":\"\",");
         return in;
     },
     json_error},
    {"duplicate envelope payload",
     [](auto& s) {
         auto in = signed_release(s);
         // The duplicate carries the same valid payload, so it is the repetition alone that is
         // refused.
         in.bytes.insert(1, "\"payload\":\"" + valid_payload_b64() + "\",");
         return in;
     },
     json_error},
    {"text after the envelope",
     [](auto& s) {
         auto in = signed_release(s);
         // Even a well-formed second JSON value after the envelope is refused.
         in.bytes += " {}";
         return in;
     },
     json_error},
    {"envelope member of another type",
     [](auto&) { return Input{R"({"payload":1,"signature":"AAAA"})", ReleaseSigner().trust_key(), {}}; }, json_error},
    {"payload without padding",
     [](auto& s) {
         auto in = signed_release(s);
         // A 64-byte signature always ends in "==".
         auto sig_end = in.bytes.rfind("==\"");
         // The two '=' padding characters found by rfind are removed, leaving unpadded Base64.
         in.bytes.erase(sig_end, 2);
         return in;
     },
     base64_error},
    {"non-zero trailing bits",
     [](auto& s) {
         auto in = signed_release(s);
         auto sig_end = in.bytes.rfind("==\"");
         char& last = in.bytes[sig_end - 1];
         // For 64 bytes, the final character before "==" holds 2 data bits and 4 bits that must be
         // zero, so it is one of A, Q, g or w. Each replacement keeps the data bits and sets a
         // trailing bit. For example, Q (16) becomes R (17), and w (48) becomes x (49).
         last = last == 'A' ? 'B' : (last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x');
         return in;
     },
     base64_error},
    {"line break in Base64",
     [](auto& s) {
         auto in = signed_release(s);
         // The opening quoted text is 13 characters, so +14 puts a JSON \n escape after the first
         // Base64 character. It decodes to a newline inside the signature string.
         in.bytes.insert(in.bytes.find("\"signature\":\"") + 14, "\\n");
         return in;
     },
     base64_error},
    {"upper-case digest", [](auto& s) { return signed_release(s, [](Release& r) { r.sha256 = std::string(64, 'A'); }); },
     message(incompatible_release_text)},
    {"short digest", [](auto& s) { return signed_release(s, [](Release& r) { r.sha256 = std::string(63, 'a'); }); },
     message(incompatible_release_text)},
    {"version with a leading v", [](auto& s) { return signed_release(s, [](Release& r) { r.version = "v1.2.3"; }); },
     version_error},
    {"version 1.2", [](auto& s) { return signed_release(s, [](Release& r) { r.version = "1.2"; }); }, version_error},
    {"version with a leading zero", [](auto& s) { return signed_release(s, [](Release& r) { r.version = "1.02.3"; }); },
     version_error},
    {"pre-release version", [](auto& s) { return signed_release(s, [](Release& r) { r.version = "1.2.3-beta"; }); },
     message(incompatible_release_text)},
    {"version with build", [](auto& s) { return signed_release(s, [](Release& r) { r.version = "1.2.3+7"; }); },
     message(incompatible_release_text)},
    {"65-byte version",
     [](auto& s) { return signed_release(s, [](Release& r) { r.version = "1.2." + std::string(61, '1'); }); },
     message(incompatible_release_text)},
    {"other target triple",
     [](auto& s) { return signed_release(s, [](Release& r) { r.target = "x86_64-pc-windows-msvc"; }); },
     message(incompatible_release_text)},
    {"other product", [](auto& s) { return signed_release(s, [](Release& r) { r.product = "com.example"; }); },
     message(incompatible_release_text)},
    {"other channel", [](auto& s) { return signed_release(s, [](Release& r) { r.channel = "beta"; }); },
     message(incompatible_release_text)},
    {"protocol 2", [](auto& s) { return signed_release(s, [](Release& r) { r.protocol = 2; }); },
     message(incompatible_release_text)},
    {"data schema 2", [](auto& s) { return signed_release(s, [](Release& r) { r.data_schema = 2; }); },
     message(incompatible_release_text)},
    {"sequence 0", [](auto& s) { return signed_release(s, [](Release& r) { r.sequence = 0; }); },
     message(incompatible_release_text)},
    {"sequence 2^53 - 1",
     [](auto& s) { return signed_release(s, [](Release& r) { r.sequence = max_release_sequence; }); }, verifies},
    {"sequence 2^53",
     [](auto& s) { return signed_release(s, [](Release& r) { r.sequence = max_release_sequence + 1; }); },
     message(incompatible_release_text)},
    {"length 0", [](auto& s) { return signed_release(s, [](Release& r) { r.length = 0; }); },
     message(incompatible_release_text)},
    {"length 256 MiB", [](auto& s) { return signed_release(s, [](Release& r) { r.length = max_release_length; }); },
     verifies},
    {"length beyond 256 MiB",
     [](auto& s) { return signed_release(s, [](Release& r) { r.length = max_release_length + 1; }); },
     message(incompatible_release_text)},
};

class SignedReleaseTable : public ::testing::TestWithParam<Case> {};

TEST_P(SignedReleaseTable, GivesTheExpectedOutcome) {
    // The signer is static, so one signer, and one key, serves every parameter of the table.
    static const ReleaseSigner signer;
    const Case& c = GetParam();
    Input in = c.make(signer);
    auto result = verify_signed_release(in.bytes, in.key, in.now, ReleaseSigner::policy());
    if (!c.expect.kind) {
        ASSERT_TRUE(result) << result.error().text;
        return;
    }
    ASSERT_FALSE(result) << "verified";
    EXPECT_EQ(result.error().kind, *c.expect.kind) << result.error().text;
    // The text is compared only when the case gives one, since json, base64 and version errors
    // carry varying texts.
    if (!c.expect.text.empty()) {
        EXPECT_EQ(result.error().text, c.expect.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Envelopes, SignedReleaseTable, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                             std::string n;
                             // Parameter names may hold only letters, digits and underscores. For
                             // example, "signature 63 bytes" becomes signature_63_bytes. The cast
                             // avoids passing a negative char to isalnum.
                             for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// Verifying at the issue time must return a Release equal to the one that was signed, not merely a
// success.
TEST(SignedRelease, GivesBackTheSignedRelease) {
    ReleaseSigner s;
    Release r = ReleaseSigner::valid_release(42, issued);
    auto got = verify_signed_release(s.envelope(r), s.trust_key(), issued, ReleaseSigner::policy());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, r);
}

// The envelope is well formed, so checking against b's key must fail as a signature error and
// nothing else.
TEST(SignedRelease, AnotherSignersEnvelopeIsRefused) {
    ReleaseSigner a, b;
    auto got = verify_signed_release(a.envelope(ReleaseSigner::valid_release()), b.trust_key(), {},
                                     ReleaseSigner::policy());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::signature);
}

// A 32-byte key is written as 44 Base64 characters ending in one '='. Wrong lengths give
// invalid_public_key_text, weak encodings give weak_public_key_text, non-points give a signature
// error, and broken Base64 gives a base64 error.
TEST(TrustKey, LoadsOnlyA32ByteKeyOfLargeOrder) {
    ReleaseSigner s;
    auto good = load_trust_key(s.trust_key_text());
    ASSERT_TRUE(good) << good.error().text;
    EXPECT_EQ(good->encoding, s.trust_key().encoding);

    struct KeyCase {
        std::string text;
        Kind kind;
        std::string message;
    };
    std::string y2(32, '\0');
    y2[0] = 2;  // y = 2 is on no point of the curve
    std::string order8 = base64_decode_strict("JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=").value();
    order8[31] = static_cast<char>(order8[31] | 0x80); // the same y with the other sign
    std::string x0_negative(32, '\0');
    x0_negative[0] = 1;
    x0_negative[31] = static_cast<char>(0x80);          // x = 0 cannot carry the sign bit
    const KeyCase refused[] = {
        {base64_encode(std::string(31, 'k')), Kind::message, invalid_public_key_text},
        {base64_encode(std::string(33, 'k')), Kind::message, invalid_public_key_text},
        {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", Kind::message, weak_public_key_text},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=", Kind::message, weak_public_key_text},
        {"7P///////////////////////////////////////38=", Kind::message, weak_public_key_text},
        {base64_encode(order8), Kind::message, weak_public_key_text},
        {base64_encode(y2), Kind::signature, "signature error"},
        {base64_encode(x0_negative), Kind::signature, "signature error"},
        {"7f///////////////////////////////////////38=", Kind::signature, "signature error"}, // y = p
        {s.trust_key_text().substr(0, 43), Kind::base64, ""},
        {s.trust_key_text().substr(0, 42) + "\n=", Kind::base64, ""},
    };
    for (const auto& c : refused) {
        auto key = load_trust_key(c.text);
        ASSERT_FALSE(key) << c.text;
        EXPECT_EQ(key.error().kind, c.kind) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(key.error().text, c.message) << c.text;
        }
    }
}

TEST(TrustKey, TheBuiltInKeyLoads) {
    auto key = built_in_trust_key();
    EXPECT_TRUE(key) << key.error().text;
    // The built-in policy's signed prefix is 20 bytes long.
    EXPECT_EQ(ReleasePolicy::built_in().signed_prefix.size(), 20u);
}

TEST(ReleaseIdentity, IgnoresOnlyTheValidityWindow) {
    Release a = ReleaseSigner::valid_release();
    Release b = a;
    // Moving both ends of the validity window by 10 seconds keeps the identity, but a change of
    // one byte in length does not.
    b.issued_at += 10;
    b.expires_at += 10;
    EXPECT_TRUE(same_release_identity(a, b));
    b.length += 1;
    EXPECT_FALSE(same_release_identity(a, b));
}

TEST(SemVer, OrdersByPrecedence) {
    // The order follows semantic version precedence. A pre-release sorts below its release,
    // numeric identifiers compare as numbers (beta.2 < beta.11), and a numeric identifier sorts
    // below an alphanumeric one (alpha.1 < alpha.beta). The 20-digit major is above 2^64 − 1 ≈ 1.8
    // × 10^19, yet it still parses and sorts last.
    const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0", "2.0.0", "10.0.0", "99999999999999999999.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_semver(*b, *a) > 0);
    }
    // Build metadata takes no part in precedence, so +a and +b compare equal.
    EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
    // These are refused: empty text, fewer or more than three components, leading zeros in numeric
    // parts and numeric pre-release identifiers, empty pre-release or build, empty identifiers,
    // non-digits in the core, and trailing whitespace.
    for (const char* bad : {"", "1", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "1.2.x",
                            "1.2.3 "})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

} // namespace
} // namespace vade::update

namespace vade::update {
namespace {

// The fuzz seeds were written by another implementation (Python's JSON and
// OpenSSL's Ed25519): this build reads them as the signer here writes them.
TEST(IndependentWriter, ItsEnvelopeAndJournalRead) {
    // The seeds are found relative to the test data directory.
    const std::filesystem::path seeds = std::filesystem::path(VADE_TEST_DATA_DIR) / "../fuzz/corpus/release_metadata";
    auto read = [&](const char* name) {
        std::ifstream in(seeds / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // A fixed seed gives a deterministic key, which must be the one the seed envelope was signed
    // with, because verification uses it.
    ReleaseSigner signer(std::array<std::uint8_t, 32>{7, 7, 7});
    auto release = verify_signed_release(read("envelope.json"), signer.trust_key(), std::nullopt,
                                         ReleaseSigner::policy());
    ASSERT_TRUE(release) << release.error().text;
    EXPECT_EQ(*release, ReleaseSigner::valid_release(5));
    // Signing the parsed release again must give a byte-identical envelope, so both the
    // serialization and the signature are deterministic.
    EXPECT_EQ(signer.envelope(*release), read("envelope.json"));

    std::string journal = read("journal.jsonl");
    auto content = parse_journal(journal);
    ASSERT_TRUE(content) << content.error().text;
    EXPECT_EQ(content->state.current, release);
    // The journal seed's state must name the verified release as current and list sequences 3 and
    // 4 as failed.
    EXPECT_EQ(content->state.failed, (std::vector<std::uint64_t>{3, 4}));
    // The text from just after the first newline up to good_length must equal what journal_line
    // writes for the parsed state, so the writer's line and this build's line match byte for byte.
    EXPECT_EQ(journal.substr(journal.find('\n') + 1, content->good_length - journal.find('\n') - 1),
              journal_line(content->state));
}

} // namespace
} // namespace vade::update
