// What checking a signed release statement costs beyond the signature check
// itself: BM_VerifyEnvelope (size bound, strict envelope reader, strict
// Base64, the signed message, the Ed25519 check, the release reader, version
// and policy) over BM_BareVerify (libsodium's crypto_sign_verify_detached of
// the same message and signature, nothing else).
#include <benchmark/benchmark.h>

#include "pairs.h"
#include <sodium.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/release_signer.h"
#include "update/signed_release.h"

namespace {

using vade::testing::ReleaseSigner;

struct Fixture {
    ReleaseSigner signer{std::array<std::uint8_t, 32>{1, 2, 3}};
    std::string envelope = signer.envelope(ReleaseSigner::valid_release());
    std::string payload = ReleaseSigner::payload_of(ReleaseSigner::valid_release());
    std::string message = vade::update::signed_message(ReleaseSigner::test_prefix, payload);
    std::string signature = signer.sign_raw(message);
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_VerifyEnvelope(benchmark::State& state) {
    const auto& f = fixture();
    auto key = f.signer.trust_key();
    for (auto _ : state) {
        auto release = vade::update::verify_signed_release(f.envelope, key, std::nullopt, ReleaseSigner::policy());
        if (!release) state.SkipWithError(release.error().text.c_str());
        benchmark::DoNotOptimize(release);
    }
}
BENCHMARK(BM_VerifyEnvelope);

void BM_BareVerify(benchmark::State& state) {
    const auto& f = fixture();
    auto key = f.signer.trust_key();
    for (auto _ : state) {
        int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(f.signature.data()),
                                             reinterpret_cast<const unsigned char*>(f.message.data()),
                                             f.message.size(), key.encoding.data());
        if (rc != 0) state.SkipWithError("bare verification failed");
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_BareVerify);

} // namespace

VADE_BENCH_PAIRS({"BM_VerifyEnvelope", "BM_BareVerify"})
