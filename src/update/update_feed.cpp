/*
 * Fetches the feed envelope from the transport's origin with its path set to feed_path, then
 * verifies it at `now`. A bad origin gives a url error, a failed send an http error, and a cut-off
 * body an io error. On success the exact body bytes are kept beside the verified release.
 */
#include "update/update_feed.h"

#include "platform/url.h"

namespace vade::update {

UpdateResult<FeedRelease> fetch_feed(const ReleaseTransport& transport, std::uint64_t now, const TrustKey& key,
                                     const ReleasePolicy& policy) {
    auto url = Url::parse(transport.origin);
    if (!url || !url->set_path(feed_path) || !url->text())
        return std::unexpected(UpdateError{UpdateError::Kind::url, "invalid update origin"});
    HttpRequest request;
    request.url = *url->text();
    request.timeout = feed_request_timeout;
    BodyPolicy policy_of_body;
    // One byte past the limit is refused, so no more is ever read.
    policy_of_body.max_bytes = max_envelope_bytes;
    auto response = transport.client->send(request, policy_of_body);
    if (!response) return std::unexpected(UpdateError{UpdateError::Kind::http, response.error()});
    // Status is checked before the body state, so a non-200 response with an oversized body still
    // reports the service as unavailable.
    if (response->status != 200) return std::unexpected(UpdateError::message(service_unavailable_text));
    if (response->body_state == HttpResponse::Body::too_large)
        return std::unexpected(UpdateError::message(metadata_too_large_text));
    if (response->body_state != HttpResponse::Body::complete)
        return std::unexpected(UpdateError{UpdateError::Kind::io, "update feed interrupted"});
    std::string envelope(response->body.view());
    auto release = verify_signed_release(envelope, key, now, policy);
    if (!release) return std::unexpected(release.error());
    return FeedRelease{std::move(*release), std::move(envelope)};
}

} // namespace vade::update
