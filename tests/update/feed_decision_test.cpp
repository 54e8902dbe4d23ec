/*
 * Runs decide_feed_release through one table. The function weighs a feed release against the
 * stored State (seen, current, failed) and an optional installer release, and answers install,
 * skip or refuse, with a failure only on refuse. The cases follow the order the rules are checked.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/release_signer.h"
#include "update/feed_decision.h"

namespace vade::update {
namespace {

using testing::ReleaseSigner;
using Kind = FeedDecision::Kind;

// The digest is one repeated character, so 'a' and 'b' give two different releases with the same
// sequence and version.
Release r(std::uint64_t sequence, std::string version, char digest = 'a') {
    Release x = ReleaseSigner::valid_release(sequence);
    x.version = std::move(version);
    x.sha256 = std::string(64, digest);
    return x;
}

TEST(FeedDecision, EachRuleInItsOrder) {
    struct Case {
        const char* name;
        State state;
        Release feed;
        std::optional<Release> installer;
        Kind kind;
        const char* failure; // for refuse: the text, or nullptr for a version error
    };
    State seen5;
    seen5.seen = r(5, "1.2.0");
    State current5 = seen5;
    current5.current = r(5, "1.2.0");
    State failed6 = current5;
    // Sequence 6 is on the failed list, so a feed at 6 is skipped rather than refused.
    failed6.failed = {6};
    Release resigned5 = r(5, "1.2.0");
    // Same sequence, version and digest with times shifted by an hour: the re-signed release still
    // installs, so only the content decides.
    resigned5.issued_at += 3600;
    resigned5.expires_at += 3600;
    // Against an installer, a feed at a lower sequence, the same sequence with another digest, or
    // an older version is refused. Against a seen release, a lower sequence or a different digest
    // at the same sequence is a rollback.
    const Case cases[] = {
        {"empty store installs", {}, r(1, "0.1.0"), std::nullopt, Kind::install, nullptr},
        {"behind the installer", {}, r(4, "1.2.0"), r(5, "1.2.0"), Kind::refuse, feed_precedes_installer_text},
        {"beside the installer", {}, r(5, "1.2.0", 'b'), r(5, "1.2.0"), Kind::refuse, feed_precedes_installer_text},
        {"older version than the installer", {}, r(6, "1.1.0"), r(5, "1.2.0"), Kind::refuse, feed_precedes_installer_text},
        {"the installer's own release", {}, r(5, "1.2.0"), r(5, "1.2.0"), Kind::install, nullptr},
        {"unparsable version beside an installer", {}, r(6, "v1"), r(5, "1.2.0"), Kind::refuse, nullptr},
        {"rolled back", seen5, r(4, "1.3.0"), std::nullopt, Kind::refuse, rollback_refused_text},
        {"equivocating", seen5, r(5, "1.2.0", 'b'), std::nullopt, Kind::refuse, rollback_refused_text},
        {"re-signed seen release", seen5, resigned5, std::nullopt, Kind::install, nullptr},
        {"listed as failed", failed6, r(6, "1.3.0"), std::nullopt, Kind::skip, nullptr},
        {"same as current", current5, r(5, "1.2.0"), std::nullopt, Kind::skip, nullptr},
        {"newer sequence, older version", current5, r(6, "1.1.0"), std::nullopt, Kind::refuse, version_downgrade_text},
        {"newer sequence, same version", current5, r(6, "1.2.0"), std::nullopt, Kind::install, nullptr},
        {"newer", current5, r(6, "1.3.0"), std::nullopt, Kind::install, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decide_feed_release(c.state, c.feed, c.installer);
        EXPECT_EQ(d.kind, c.kind);
        // A failure is present exactly when the decision is refuse.
        EXPECT_EQ(d.failure.has_value(), c.kind == Kind::refuse);
        if (d.failure && c.failure) EXPECT_EQ(d.failure->text, c.failure);
        // A case with no text expects a version-kind error and leaves its text unchecked.
        if (d.failure && !c.failure) EXPECT_EQ(d.failure->kind, UpdateError::Kind::version);
    }
}

} // namespace
} // namespace vade::update
