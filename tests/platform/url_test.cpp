/*
 * Checks how Url::parse splits an absolute URL into parts and which parts it leaves empty. It also
 * checks that a port equal to the scheme's default is not counted as explicit, which texts parse
 * refuses, and that set_path rewrites the whole text.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

namespace vade {
namespace {

TEST(Url, GivesThePartsThatAreThere) {
    auto u = Url::parse("https://user:pw@Example.com:8443/a/b?q=1#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->user(), "user");
    EXPECT_EQ(u->password(), "pw");
    EXPECT_EQ(u->port(), "8443");
    EXPECT_EQ(u->explicit_port(), "8443");
    EXPECT_EQ(u->path(), "/a/b");
    EXPECT_EQ(u->query(), "q=1");
    EXPECT_EQ(u->fragment(), "top");

    auto bare = Url::parse("https://example.com");
    ASSERT_TRUE(bare);
    // A bare origin still gets the path "/", while the user, password, port, query and fragment it
    // lacks all test false.
    EXPECT_EQ(bare->path(), "/");
    EXPECT_FALSE(bare->user() || bare->password() || bare->port() || bare->query() || bare->fragment());
}

TEST(Url, ADefaultPortIsNotExplicit) {
    auto u = Url::parse("https://example.com:443/");
    ASSERT_TRUE(u);
    // port() still gives the 443 written in the text, but explicit_port() is empty because 443 is
    // the https default.
    EXPECT_EQ(u->port(), "443");
    EXPECT_FALSE(u->explicit_port());
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
    // The last entry is 21 bytes with a NUL inside the host, so parse must refuse it rather than
    // stop at the NUL. A scheme containing a dash is still accepted.
    for (std::string_view text : {std::string_view(""), std::string_view("/relative"), std::string_view("no scheme"),
                                  std::string_view("https://exa\0mple.com/", 21)})
        EXPECT_FALSE(Url::parse(text)) << text;
    EXPECT_TRUE(Url::parse("custom-scheme://host/"));
}

TEST(Url, ReplacesThePath) {
    auto u = Url::parse("https://example.com/");
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->set_path("/v1/diagnostics/analyzeUart"));
    EXPECT_EQ(u->text(), "https://example.com/v1/diagnostics/analyzeUart");
}

} // namespace
} // namespace vade
