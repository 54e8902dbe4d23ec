// SHA-256 through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vade {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental digest, for input that arrives in pieces (files, downloads).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends the digest; the hasher starts over afterwards.
    Sha256Digest finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

Sha256Digest sha256(std::string_view bytes);
// 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

} // namespace vade
