#include "fakes/test_tls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace vade::testing {
namespace {

// Every failure ends in an exception, so no caller gets a partly made certificate.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

// X509_add_ext stores a copy of the extension, so the local one is freed; -1 appends it at the
// end.
void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With no issuer, the certificate signs itself: its issuer name is its own subject and its own key
// signs it. Version 2 means X.509 v3.
X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool is_ca,
               long valid_seconds = 7 * 24 * 3600) {
    X509* x = X509_new();
    check(x != nullptr, "X509_new");
    X509_set_version(x, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 64-bit serial a positive ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // Starting an hour back lets a clock that runs slightly behind still accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), valid_seconds);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The authority key identifier is taken from the issuer named here, or from the certificate
    // itself when there is none. That is why the subject key identifier has to be added first.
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

// Written whole under a temporary name, readable by the owner only.
void write_private(const std::filesystem::path& path, const std::function<bool(FILE*)>& write) {
    auto temp = path;
    temp += ".tmp";
    // O_NOFOLLOW refuses a link at the temporary name, O_TRUNC clears a leftover .tmp, and 0600
    // keeps the file the owner's only.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    check(fd >= 0, "kept CA file");
    FILE* f = ::fdopen(fd, "w");
    check(f != nullptr, "kept CA file");
    bool ok = write(f);
    // Flush and fsync failures count as failures too. The file is closed whatever happens, and it
    // is renamed only once its contents have reached the disk.
    ok = std::fflush(f) == 0 && ::fsync(fd) == 0 && ok;
    std::fclose(f);
    check(ok && std::rename(temp.c_str(), path.c_str()) == 0, "kept CA file");
}

} // namespace

TestTls::~TestTls() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// mkdtemp creates a folder with a unique name that only the owner can open. The server key is
// never written out.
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

std::shared_ptr<TestTls> kept_ca_tls(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    check(::chmod(dir.c_str(), 0700) == 0, "kept CA folder");
    auto t = std::make_shared<TestTls>();
    t->ca_file = dir / "ca.pem";
    auto key_file = dir / "ca-key.pem";

    std::shared_ptr<EVP_PKEY> ca_key;
    // The CA is reused only when both files are regular files, and a pair that does not match
    // throws rather than being made again. If only one of the two exists, both are made and
    // written afresh.
    if (std::filesystem::is_regular_file(t->ca_file) && std::filesystem::is_regular_file(key_file)) {
        FILE* f = std::fopen(key_file.c_str(), "r");
        check(f != nullptr, "kept CA key");
        ca_key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
        std::fclose(f);
        f = std::fopen(t->ca_file.c_str(), "r");
        check(f != nullptr, "kept CA certificate");
        t->ca.reset(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
        std::fclose(f);
        check(ca_key && t->ca && X509_check_private_key(t->ca.get(), ca_key.get()) == 1, "kept CA does not match its key");
    } else {
        ca_key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
        check(ca_key != nullptr, "CA key");
        // The kept CA lasts five years, while each server certificate signed by it lasts thirty
        // days.
        t->ca.reset(make_cert(ca_key.get(), nullptr, nullptr, "Zuriz Vade local stand-ins CA", true, 5L * 365 * 24 * 3600),
                    X509_free);
        // The key first: a certificate without its key is made again next time.
        write_private(key_file, [&](FILE* f) {
            return PEM_write_PrivateKey(f, ca_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        });
        write_private(t->ca_file, [&](FILE* f) { return PEM_write_X509(f, t->ca.get()) == 1; });
    }
    // The server key and certificate are made fresh on every call and never written to disk.
    t->key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(t->key != nullptr, "server key");
    t->cert.reset(make_cert(t->key.get(), t->ca.get(), ca_key.get(), "127.0.0.1", false, 30L * 24 * 3600), X509_free);
    return t;
}

} // namespace vade::testing
