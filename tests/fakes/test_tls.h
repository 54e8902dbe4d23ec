// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made at test time (nothing is committed). Clients trust the
// CA file; servers use the certificate and key.
#pragma once

#include <filesystem>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vade::testing {

struct TestTls {
    std::filesystem::path dir;     // a fresh temporary folder holding ca.pem (removed at the end; empty: none)
    std::filesystem::path ca_file; // PEM of the CA certificate
    std::shared_ptr<X509> ca;
    std::shared_ptr<X509> cert;    // the server's, signed by the CA
    std::shared_ptr<EVP_PKEY> key; // the server's

    ~TestTls();
};

std::shared_ptr<TestTls> make_test_tls();

// A lasting CA kept in `dir` (0700; ca.pem and ca-key.pem, 0600), made on
// the first call and read on later ones, and a fresh server certificate for
// 127.0.0.1 and localhost signed by it. Nothing is removed afterwards.
std::shared_ptr<TestTls> kept_ca_tls(const std::filesystem::path& dir);

} // namespace vade::testing
