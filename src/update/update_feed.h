// The update feed: one signed envelope at a fixed path of the update
// service, naming the newest release. Fetched with its own short time-out,
// read against the envelope limit and verified with the current time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "update/release.h"
#include "update/release_transport.h"
#include "update/signed_release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char metadata_too_large_text[] = "metadata too large";

// Joined onto the update origin; the platform's channel of releases.
inline constexpr char feed_path[] = "/v1/stable/linux-x64/latest.json";
inline constexpr std::chrono::seconds feed_request_timeout{5};

struct FeedRelease {
    Release release;
    std::string envelope; // the body as received: the release's release.json
};

// GET the feed; status 200 only, at most 16384 bytes, verified at `now`
// (Unix seconds). Every failure is a feed failure: the worker falls back.
UpdateResult<FeedRelease> fetch_feed(const ReleaseTransport& transport, std::uint64_t now, const TrustKey& key,
                                     const ReleasePolicy& policy = ReleasePolicy::built_in());

} // namespace vade::update
