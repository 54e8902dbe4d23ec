// Local stand-ins of the maker's services, so the whole workbench can be
// tried on one machine: the sign-in service (a demo technician, signed in
// through the system browser), the remote analysis service (well-formed
// replies built from the input, plainly marked as a local demonstration) and
// the release feed (this build's own executable, signed with the development
// key). HTTPS on 127.0.0.1 only, with a certificate from a CA kept in
// --ca-dir; nothing is ever trusted system-wide.
//
//   vade-standins serve --ca-dir DIR --port P [--release FILE --seed-file SEED] [--ready-file F]
//   vade-standins key @SEEDFILE
//
// Sign-in on port P, analysis on P+1, the feed on P+2. One JSON line on
// standard output when all three listen; one line per request on standard
// error (method, path, status: never a query, a header or a body, so no
// token is ever written). Ends on SIGINT, SIGTERM or SIGHUP.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.h"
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
    std::map<std::string, std::string> opt;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) opt[args[i]] = args[i + 1];
    if (args.size() % 2 == 0 || !opt.contains("--ca-dir") || !opt.contains("--port")) return usage();
    if (opt.contains("--release") != opt.contains("--seed-file")) return usage();
    unsigned long port = std::stoul(opt["--port"]);
    if (port == 0 || port > 65533) return usage();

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
        FakeAuthService sign_in(FakeServerOptions{p, tls, true});
        vade::testing::FakeAccount demo;
        demo.name = "Técnico de Demonstração";
        demo.email = "demonstracao@oficina.local";
        demo.profile_json = R"({"surname":"Local","login":"demonstracao"})";
        demo.expires_in = 3600;
        sign_in.set_account(demo);
        log_requests(sign_in, "sign-in");

        FakeAuthService analysis(FakeServerOptions{static_cast<std::uint16_t>(p + 1), tls, false});
        analysis.set_fallback(vade::standins::answer_analysis);
        log_requests(analysis, "analysis");

        FakeAuthService feed_server(FakeServerOptions{static_cast<std::uint16_t>(p + 2), tls, false});
        vade::testing::FakeUpdateService feed(feed_server);
        log_requests(feed_server, "feed");
        if (opt.contains("--release")) {
            auto seed = read_seed(opt["--seed-file"]);
            std::ifstream in(opt["--release"], std::ios::binary);
            if (!seed || !in) {
                std::cerr << "vade-standins: cannot read the release or the development key\n";
                return 1;
            }
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto now = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
            feed.publish(vade::standins::signed_local_release(*seed, bytes, now));
            feed.put_object(std::move(bytes));
        }

        nlohmann::json ready = {{"ready", true},
                                {"sign_in", sign_in.base_url()},
                                {"analysis", analysis.base_url() + "/"},
                                {"feed", feed_server.base_url() + "/"},
                                {"ca_file", tls->ca_file.string()}};
        if (opt.contains("--ready-file")) {
            std::ofstream out(opt["--ready-file"]);
            out << ready.dump() << "\n";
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
