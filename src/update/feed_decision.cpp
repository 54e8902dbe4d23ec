/*
 * Decides what to do with the release the feed announces by checking it, in a fixed order, against
 * the installer's release, the last seen release, the failed list and the current release. The
 * first rule that fires wins. Versions are compared only after the sequence checks, and a version
 * on either side that fails to parse refuses the feed with the parse error.
 */
#include "update/feed_decision.h"

#include <algorithm>

#include "update/semver.h"

namespace vade::update {
namespace {

FeedDecision refuse(UpdateError e) { return {FeedDecision::Kind::refuse, std::move(e)}; }
FeedDecision refuse(const char* text) { return refuse(UpdateError::message(text)); }

// a < b in version order; the error when either does not parse.
UpdateResult<bool> version_below(const std::string& a, const std::string& b) {
    auto va = parse_semver(a);
    if (!va) return std::unexpected(UpdateError::version(va.error()));
    auto vb = parse_semver(b);
    if (!vb) return std::unexpected(UpdateError::version(vb.error()));
    return compare_semver(*va, *vb) < 0;
}

} // namespace

FeedDecision decide_feed_release(const State& state, const Release& feed, const std::optional<Release>& installer) {
    if (installer) {
        // With installer sequence 5, a feed at 4 refuses, a feed at 5 refuses unless it is the
        // same release, and a feed at 6 still refuses if its version sorts below the installer's.
        if (feed.sequence < installer->sequence ||
            (feed.sequence == installer->sequence && !same_release_identity(feed, *installer)))
            return refuse(feed_precedes_installer_text);
        auto below = version_below(feed.version, installer->version);
        if (!below) return refuse(below.error());
        if (*below) return refuse(feed_precedes_installer_text);
    }
    if (state.seen && (feed.sequence < state.seen->sequence ||
                       (feed.sequence == state.seen->sequence && !same_release_identity(feed, *state.seen))))
        return refuse(rollback_refused_text);
    // A listed failure is skipped rather than refused, so it is not tried again.
    if (std::find(state.failed.begin(), state.failed.end(), feed.sequence) != state.failed.end())
        return {FeedDecision::Kind::skip, std::nullopt};
    if (!state.current) return {FeedDecision::Kind::install, std::nullopt};
    // An equal sequence skips as already current.
    if (feed.sequence <= state.current->sequence) return {FeedDecision::Kind::skip, std::nullopt};
    auto below = version_below(feed.version, state.current->version);
    if (!below) return refuse(below.error());
    if (*below) return refuse(version_downgrade_text);
    return {FeedDecision::Kind::install, std::nullopt};
}

} // namespace vade::update
