// Any bytes as a release envelope, as the payload of a correctly signed
// envelope, and as a journal file: each reader answers a value or an error,
// never faults, and what it accepts survives being written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/release_signer.h"
#include "update/journal.h"
#include "update/semver.h"
#include "update/signed_release.h"

namespace {

const vade::testing::ReleaseSigner& signer() {
    static const vade::testing::ReleaseSigner s(std::array<std::uint8_t, 32>{7, 7, 7});
    return s;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vade::update;
    using vade::testing::ReleaseSigner;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto& policy = ReleaseSigner::policy();

    // As an envelope, with and without a clock.
    auto as_envelope = verify_signed_release(bytes, signer().trust_key(), std::nullopt, policy);
    (void)verify_signed_release(bytes, signer().trust_key(), 1'800'000'000, policy);
    if (as_envelope) check(is_lower_hex_digest(as_envelope->sha256));

    // As a payload that the signature vouches for: the release reader,
    // version and policy checks behind the signature.
    if (size <= 8192) {
        auto verified = verify_signed_release(signer().envelope(bytes), signer().trust_key(), std::nullopt, policy);
        if (verified) {
            check(parse_semver(verified->version).has_value());
            auto again = parse_release_payload(ReleaseSigner::payload_of(*verified));
            check(again && *again == *verified);
        } else {
            check(verified.error().kind != UpdateError::Kind::signature && !verified.error().text.empty());
        }
    }

    // As a journal file.
    auto journal = parse_journal(bytes);
    if (journal) {
        check(journal->good_length <= size);
        check(journal->good_length == 0 || bytes[journal->good_length - 1] == '\n');
        auto line = journal_line(journal->state);
        auto reread = parse_journal(line);
        check(reread && reread->state == journal->state && reread->good_length == line.size());
    } else {
        check(!journal.error().text.empty());
    }
    return 0;
}
