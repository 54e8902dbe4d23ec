#include "base/sha256.h"

#include <cstdlib>
#include <openssl/evp.h>

#include "base/hex.h"

namespace vade {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

// The EVP calls fail only when memory or the provider is gone; a digest that
// silently came out wrong would be worse than stopping.
void check(int ok) {
    if (ok != 1) std::abort();
}

} // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md) std::abort();
    check(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    check(EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    check(EVP_DigestFinal_ex(ctx_->md, out.data(), &len));
    check(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr));
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

} // namespace vade
