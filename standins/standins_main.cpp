// Local stand-ins of the maker's services, so the whole workbench can be
// tried on one machine: the sign-in service (a demo technician, signed in
// through the system browser), the remote analysis service (well-formed
// replies built from the input, plainly marked as a local demonstration) and
// the release feed (this build's own executable, signed with the development
// key). HTTPS on 127.0.0.1 only, with a certificate from a CA kept in
// --ca-dir; nothing is ever trusted system-wide.
//
//   vade-standins serve --ca-dir DIR --port P [--release FILE --seed-file SEED] [--ready-file F]
//                       [--grant-at-once]
//   vade-standins key @SEEDFILE
//
// Sign-in on port P, analysis on P+1, the feed on P+2; port 0 takes three
// free ports. One JSON line on standard output when all three listen (their
// addresses, the CA file and the SHA-256 of the server key, which a browser
// can be told to accept); one line per request on standard error (method,
// path, status: never a query, a header or a body, so no token is ever
// written). Ends on SIGINT, SIGTERM or SIGHUP.
// --grant-at-once: the authorize request is answered at once with the
// redirect to the workbench's callback, as if the demo technician had pressed
// the page's button: for a trial on a virtual display, where nobody can. The
// code still goes through the token exchange with its PKCE check.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "fakes/fake_auth_service.h"
#include "fakes/fake_update_service.h"
#include "standins/local_analysis.h"
#include "standins/local_feed.h"
#include "support/release_signer.h"

namespace {

using vade::testing::FakeAuthService;
using vade::testing::FakeReply;
using vade::testing::FakeServerOptions;
using vade::testing::LoggedRequest;

int usage() {
    std::cerr << "usage: vade-standins serve --ca-dir DIR --port P [--release FILE --seed-file SEED] [--ready-file F]\n"
                 "                           [--grant-at-once]\n"
                 "       vade-standins key @SEEDFILE\n";
    return 2;
}

std::optional<std::array<std::uint8_t, 32>> read_seed(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text) || text.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = vade::hex_digit_value(text[2 * i]), lo = vade::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        seed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return seed;
}

// Base64 of the SHA-256 of the key's SubjectPublicKeyInfo: how Chromium's
// --ignore-certificate-errors-spki-list names a key.
std::string spki_sha256(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw std::runtime_error("server key");
    auto digest = vade::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    return vade::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The release is numbered by its build (the executable's modification
// time), so a second start of the same build announces the release already
// stored, and the store keeps no second copy of it.
std::optional<std::uint64_t> build_number(const std::string& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 1) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

void log_requests(FakeAuthService& server, const char* service) {
    server.on_request([service](const LoggedRequest& req) {
        std::fprintf(stderr, "%s %s %s\n", service, req.method.c_str(), req.path.c_str());
    });
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "key" && args[1].starts_with("@")) {
        auto seed = read_seed(args[1].substr(1));
        if (!seed) return usage();
        std::cout << vade::testing::ReleaseSigner(*seed).trust_key_text() << "\n";
        return 0;
    }
    if (args.empty() || args[0] != "serve") return usage();
    bool grant_at_once = std::erase(args, "--grant-at-once") > 0;
    std::map<std::string, std::string> opt;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) opt[args[i]] = args[i + 1];
    if (args.size() % 2 == 0 || !opt.contains("--ca-dir") || !opt.contains("--port")) return usage();
    if (opt.contains("--release") != opt.contains("--seed-file")) return usage();
    const std::string& port_text = opt["--port"];
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        return usage();
    unsigned long port = std::stoul(port_text);
    if (port > 65533) return usage();

    // The signals that end the stand-ins are taken by sigwait below, on
    // every thread the servers start.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    try {
        auto tls = vade::testing::kept_ca_tls(opt["--ca-dir"]);
        auto p = static_cast<std::uint16_t>(port);
        auto next_port = [](std::uint16_t base, std::uint16_t step) {
            return static_cast<std::uint16_t>(base == 0 ? 0 : base + step);
        };
        FakeAuthService sign_in(FakeServerOptions{p, tls, !grant_at_once});
        vade::testing::FakeAccount demo;
        demo.name = "Técnico de Demonstração";
        demo.email = "demonstracao@oficina.local";
        demo.profile_json = R"({"surname":"Local","login":"demonstracao"})";
        demo.expires_in = 3600;
        sign_in.set_account(demo);
        log_requests(sign_in, "sign-in");

        FakeAuthService analysis(FakeServerOptions{next_port(p, 1), tls, false});
        analysis.set_fallback(vade::standins::answer_analysis);
        log_requests(analysis, "analysis");

        FakeAuthService feed_server(FakeServerOptions{next_port(p, 2), tls, false});
        vade::testing::FakeUpdateService feed(feed_server);
        log_requests(feed_server, "feed");
        if (opt.contains("--release")) {
            auto seed = read_seed(opt["--seed-file"]);
            auto build = build_number(opt["--release"]);
            std::ifstream in(opt["--release"], std::ios::binary);
            if (!seed || !build || !in) {
                std::cerr << "vade-standins: cannot read the release or the development key\n";
                return 1;
            }
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto now = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
            feed.publish(vade::standins::signed_local_release(*seed, bytes, *build, now));
            feed.put_object(std::move(bytes));
        }

        nlohmann::json ready = {{"ready", true},
                                {"sign_in", sign_in.base_url()},
                                {"analysis", analysis.base_url() + "/"},
                                {"feed", feed_server.base_url() + "/"},
                                {"ca_file", tls->ca_file.string()},
                                {"spki_sha256", spki_sha256(tls->key.get())}};
        if (opt.contains("--ready-file")) {
            // Whole or not at all: whoever waits for the file reads it at once.
            std::string file = opt["--ready-file"], aside = file + ".tmp";
            {
                std::ofstream out(aside);
                out << ready.dump() << "\n";
            }
            std::filesystem::rename(aside, file);
        }
        std::cout << ready.dump() << std::endl;
        int sig = 0;
        sigwait(&ending, &sig);
        std::fprintf(stderr, "vade-standins: stopping\n");
    } catch (const std::exception& e) {
        std::cerr << "vade-standins: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
