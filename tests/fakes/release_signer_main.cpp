// The release signer as a program, for scripts that need a signed store or
// feed: a key pair from a 32-byte seed, the trust-key text of its public
// half, and envelopes over a given payload or over a release of a file.
//
//   vade_release_signer key SEED_HEX
//   vade_release_signer sign SEED_HEX PREFIX < payload
//   vade_release_signer release SEED_HEX PREFIX SEQUENCE VERSION FILE ISSUED_AT [PRODUCT TARGET CHANNEL]
//
// PREFIX is the signed-message prefix of the build the envelope is for.
// SEED_HEX may also be given as @FILE, a file holding the 64 hex digits, so a
// kept key never shows in the process list.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <vade_config.h>

#include "base/hex.h"
#include "base/sha256.h"
#include "support/release_signer.h"

namespace {

int usage() {
    std::cerr << "usage: vade_release_signer key SEED_HEX\n"
                 "       (SEED_HEX may be @FILE)\n"
                 "       vade_release_signer sign SEED_HEX PREFIX < payload\n"
                 "       vade_release_signer release SEED_HEX PREFIX SEQUENCE VERSION FILE ISSUED_AT"
                 " [PRODUCT TARGET CHANNEL]\n";
    return 2;
}

bool seed_from_hex(std::string text, std::array<std::uint8_t, 32>& seed) {
    if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1), std::ios::binary);
        if (!in) return false;
        std::getline(in, text);
    }
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = vade::hex_digit_value(text[2 * i]), lo = vade::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        seed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using vade::testing::ReleaseSigner;
    if (argc < 3) return usage();
    std::string command = argv[1];
    std::array<std::uint8_t, 32> seed{};
    if (!seed_from_hex(argv[2], seed)) return usage();
    ReleaseSigner signer(seed);

    if (command == "key" && argc == 3) {
        std::cout << signer.trust_key_text() << "\n";
        return 0;
    }
    if (command == "sign" && argc == 4) {
        std::string payload((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        std::cout << signer.envelope(payload, argv[3]);
        return 0;
    }
    if (command == "release" && (argc == 8 || argc == 11)) {
        std::ifstream in(argv[6], std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << argv[6] << "\n";
            return 1;
        }
        // In bulk: a character at a time, an instrumented build takes half a
        // minute over an instrumented executable.
        std::ostringstream whole;
        whole << in.rdbuf();
        std::string bytes = std::move(whole).str();
        vade::update::Release r = ReleaseSigner::valid_release(std::stoull(argv[4]), std::stoull(argv[7]));
        r.version = argv[5];
        r.sha256 = vade::sha256_hex(bytes);
        r.length = bytes.size();
        r.product = argc == 11 ? argv[8] : vade::config::app_identifier;
        r.target = argc == 11 ? argv[9] : vade::config::update_target;
        r.channel = argc == 11 ? argv[10] : vade::config::update_channel;
        std::cout << signer.envelope(r, argv[3]);
        return 0;
    }
    return usage();
}
