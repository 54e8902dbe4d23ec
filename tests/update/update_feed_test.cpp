/*
 * Tests fetch_feed against a fake HTTPS update service. A signed envelope of up to
 * max_envelope_bytes comes back with its parsed release after a single GET of feed_path. Each
 * problem comes back as an error with a fixed text or kind: an error status, an oversized body
 * (declared or chunked), metadata outside its time window, a foreign signer or an unreachable
 * origin. SetUp builds an HttpClient that trusts the service's CA file, then a transport aimed at
 * the service origin.
 */
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_update_service.h"
#include "support/release_signer.h"
#include "update/update_feed.h"

namespace vade::update {
namespace {

using testing::FakeReply;
using testing::FakeUpdateService;
using testing::ReleaseSigner;

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_.feed_path = feed_path;
        auto client = HttpClient::create({.user_agent = "RuzozIvevUpdate/1", .ca_file = service_.ca_file()});
        ASSERT_TRUE(client) << client.error();
        client_.emplace(std::move(*client));
        // transport_ keeps the address of the client inside client_, so client_ must stay set
        // while transport_ is used.
        transport_ = ReleaseTransport{&*client_, service_.origin()};
    }

    // Ten seconds after issue is inside the release's validity window by default.
    UpdateResult<FeedRelease> fetch(std::uint64_t now = release_.issued_at + 10) {
        return fetch_feed(transport_, now, signer_.trust_key(), ReleaseSigner::policy());
    }
    // The envelope padded with trailing white space (which it may carry) to `size` bytes.
    std::string envelope_of_size(std::size_t size) const {
        std::string e = signer_.envelope(release_);
        // size must be at least the unpadded envelope's length, since the padding is size minus
        // that length.
        e.append(size - e.size(), ' ');
        return e;
    }

    FakeUpdateService service_;
    ReleaseSigner signer_;
    std::optional<HttpClient> client_;
    ReleaseTransport transport_;
    static inline const Release release_ = ReleaseSigner::valid_release(8);
};

TEST_F(FeedTest, AVerifiedEnvelopeOfUpTo16384BytesIsTheFeedRelease) {
    std::string envelope = envelope_of_size(max_envelope_bytes);
    service_.publish(envelope);
    auto feed = fetch();
    ASSERT_TRUE(feed) << feed.error().text;
    EXPECT_EQ(feed->release, release_);
    EXPECT_EQ(feed->envelope, envelope);
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, feed_path);
}

TEST_F(FeedTest, EveryFeedProblemIsAFailureTheWorkerCanFallBackFrom) {
    service_.publish(signer_.envelope(release_));
    FakeReply too_long = FakeReply::json(200, envelope_of_size(max_envelope_bytes + 1));
    FakeReply too_long_undeclared = too_long;
    // A chunked reply declares no length up front, so the size limit has to hold while the body is
    // read.
    too_long_undeclared.chunked = true;
    struct Case {
        const char* name;
        std::optional<FakeReply> reply;
        std::uint64_t now;
        const char* text;
    };
    // Both ends of the time window are probed: now equal to expires_at is refused, as is a now 301
    // seconds before issued_at.
    const Case cases[] = {
        {"not found", FakeReply::json(404, ""), release_.issued_at, service_unavailable_text},
        {"server error", FakeReply::json(500, "{}"), release_.issued_at, service_unavailable_text},
        {"16385 bytes", too_long, release_.issued_at, metadata_too_large_text},
        {"16385 bytes, undeclared", too_long_undeclared, release_.issued_at, metadata_too_large_text},
        {"expired", std::nullopt, release_.expires_at, metadata_expired_text},
        {"issued in the future", std::nullopt, release_.issued_at - 301, metadata_expired_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a reply keep the published envelope and vary only the time.
        if (c.reply) service_.push_feed(*c.reply);
        auto feed = fetch(c.now);
        ASSERT_FALSE(feed);
        EXPECT_EQ(feed.error().text, c.text);
    }
    // An envelope signed by another ReleaseSigner, not the one whose key fetch() trusts, fails as
    // a signature error.
    ReleaseSigner stranger;
    service_.publish(stranger.envelope(release_));
    EXPECT_EQ(fetch().error().kind, UpdateError::Kind::signature);

    // Port 1 on loopback is expected to refuse the connection, which surfaces as an http error.
    transport_.origin = "https://127.0.0.1:1/";
    EXPECT_EQ(fetch().error().kind, UpdateError::Kind::http);
}

} // namespace
} // namespace vade::update
