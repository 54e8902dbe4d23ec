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
    std::filesystem::path dir;     // a fresh temporary folder holding ca.pem
    std::filesystem::path ca_file; // PEM of the CA certificate
    std::shared_ptr<X509> ca;
    std::shared_ptr<X509> cert;    // the server's, signed by the CA
    std::shared_ptr<EVP_PKEY> key; // the server's

    ~TestTls();
};

std::shared_ptr<TestTls> make_test_tls();

} // namespace vade::testing
