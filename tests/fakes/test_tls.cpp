#include "fakes/test_tls.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace vade::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool is_ca) {
    X509* x = X509_new();
    check(x != nullptr, "X509_new");
    X509_set_version(x, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    add_ext(x, &ctx, NID_subject_key_identifier, "hash");
    add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (is_ca) {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature");
        add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
        add_ext(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    check(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return x;
}

} // namespace

TestTls::~TestTls() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::shared_ptr<TestTls> make_test_tls() {
    auto t = std::make_shared<TestTls>();
    std::string templ = (std::filesystem::temp_directory_path() / "vade-tls-XXXXXX").string();
    check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
    t->dir = templ;
    t->ca_file = t->dir / "ca.pem";

    std::shared_ptr<EVP_PKEY> ca_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(ca_key != nullptr, "CA key");
    t->ca.reset(make_cert(ca_key.get(), nullptr, nullptr, "Vade Test CA", true), X509_free);
    t->key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(t->key != nullptr, "server key");
    t->cert.reset(make_cert(t->key.get(), t->ca.get(), ca_key.get(), "127.0.0.1", false), X509_free);

    FILE* f = std::fopen(t->ca_file.c_str(), "w");
    check(f != nullptr, "CA file");
    PEM_write_X509(f, t->ca.get());
    std::fclose(f);
    return t;
}

} // namespace vade::testing
