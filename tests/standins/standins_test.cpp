// The local stand-ins: every analysis method the client knows answers a
// reply marked as a demonstration, the kept CA is made once and kept private,
// and the sign-in page grants a code the token exchange accepts.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>

#include "base/base64.h"
#include "base/form_urlencoded.h"
#include "base/sha256.h"
#include "fakes/fake_auth_service.h"
#include "platform/http_client.h"
#include "records/analysis_client.h"
#include "standins/local_analysis.h"
#include "standins/local_feed.h"
#include "support/release_signer.h"
#include "support/temp_dir.h"
#include "update/feed_decision.h"
#include "update/release.h"
#include "update/signed_release.h"
#include "vade_config.h"

namespace vade {
namespace {

using nlohmann::json;
using standins::answer_analysis;
using standins::local_notice;
using testing::LoggedRequest;

// Builds a request as the logged server records it: a POST to /v1/diagnostics/ plus the method
// name, with a bearer header unless bearer is false, so a test can vary one property at a time.
LoggedRequest post(std::string method, std::string body, bool bearer = true) {
    LoggedRequest r;
    r.method = "POST";
    r.path = r.target = "/v1/diagnostics/" + method;
    if (bearer) r.headers.emplace_back("Authorization", "Bearer t0k3n");
    r.body = std::move(body);
    return r;
}

TEST(LocalAnalysis, EveryMethodTheClientKnowsAnswersAsADemonstration) {
    // The input has a three-line log, a title with characters HTML must escape, a target and a
    // nested data object, so each method's use of them can be checked.
    const json input = {{"log", "a\nb\nc"}, {"title", "Relatório <OS>"}, {"target", "Moto G52"},
                        {"data", {{"battery", 80}}}};
    // Any method that answer_analysis leaves unanswered fails the ASSERT on the reply.
    for (auto method : analysis_methods) {
        SCOPED_TRACE(std::string(method));
        auto reply = answer_analysis(post(std::string(method), input.dump()));
        ASSERT_TRUE(reply);
        auto body = json::parse(reply->body);
        if (method == "image") { // no pinout images in the demonstration
            EXPECT_EQ(reply->status, 404);
            EXPECT_EQ(body["error"]["code"], "CONTENT_NOT_FOUND");
            continue;
        }
        if (method == "upload") { // nor any taken in
            EXPECT_EQ(reply->status, 403);
            continue;
        }
        ASSERT_EQ(reply->status, 200);
        const auto& a = body.at("analysis");
        // Each 200 reply sets standIn to true inside its analysis.
        EXPECT_EQ(a.at("standIn"), true);
        if (method == "renderReport") {
            auto text = a.at("text").get<std::string>(), html = a.at("html").get<std::string>();
            // The report text starts with the unescaped title and then the device line, carries
            // the notice, and pretty-prints data with a space after each colon.
            EXPECT_TRUE(text.starts_with("Relatório <OS>\nAparelho: Moto G52\n")) << text;
            EXPECT_NE(text.find(local_notice), std::string::npos);
            EXPECT_NE(text.find("\"battery\": 80"), std::string::npos);
            // The HTML heading escapes the < and > from the title.
            EXPECT_NE(html.find("<h1>Relatório &lt;OS&gt;</h1>"), std::string::npos) << html;
            EXPECT_NE(html.find(local_notice), std::string::npos);
        } else if (method == "folders") {
            EXPECT_EQ(a.at("folders"), json::array());
            EXPECT_EQ(a.at("canManage"), false);
        } else if (method == "catalog") {
            EXPECT_EQ(a.at("items"), json::array());
        } else {
            // What the pages show first says plainly that it is no diagnosis.
            EXPECT_EQ(a.at("diagnostic").at("text"), local_notice);
            EXPECT_EQ(a.at("verdict").at("text"), local_notice);
            EXPECT_EQ(a.at("summary"), local_notice);
            EXPECT_FALSE(a.at("findings").empty());
        }
    }
    // The first finding lists the input keys sorted, and counts the log as three lines, since
    // "a\nb\nc" holds two newlines.
    auto uart = json::parse(answer_analysis(post("analyzeUart", input.dump()))->body);
    EXPECT_EQ(uart["analysis"]["findings"][0]["text"], "Dados recebidos: data, log (3 linhas), target, title.");
}

TEST(LocalAnalysis, ComparisonNamesTheFieldsThatDiffer) {
    // battery changes, screen stays equal, gone exists only before and new only after.
    json input = {{"before", {{"target", "A"}, {"data", {{"battery", 80}, {"screen", "ok"}, {"gone", 1}}}}},
                  {"after", {{"target", "A"}, {"data", {{"battery", 95}, {"screen", "ok"}, {"new", 2}}}}}};
    auto a = json::parse(answer_analysis(post("compareReports", input.dump()))->body)["analysis"];
    // The differences cover changed, removed and added keys, sorted by name; equal keys and the
    // equal targets are left out.
    EXPECT_EQ(a["differences"], json({"battery", "gone", "new"}));
    EXPECT_EQ(a["findings"][0]["text"], "Campos diferentes entre as leituras: battery, gone, new.");
}

TEST(LocalAnalysis, RefusesWhatTheServiceWouldRefuse) {
    struct Case {
        const char* name;
        LoggedRequest request;
        int status;
    };
    // A GET copy of an otherwise valid request, so only the method is wrong.
    auto get = post("analyzeUart", "{}");
    get.method = "GET";
    std::vector<Case> cases = {
        {"no bearer", post("analyzeUart", "{}", false), 401},
        {"not a POST", get, 405},
        {"a body that is not JSON", post("analyzeUart", "{"), 400},
        {"a method nobody publishes", post("analyzeEverything", "{}"), 404},
    };
    // Each case breaks exactly one thing and must draw its own status: 401, 405, 400 or 404.
    for (const auto& c : cases) {
        auto reply = answer_analysis(c.request);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
    }
    LoggedRequest other;
    other.method = "GET";
    other.path = "/auth/vade/me";
    // A path outside /v1/diagnostics/ gets no reply at all rather than an error status.
    EXPECT_FALSE(answer_analysis(other)) << "another service's path passes on";
}

TEST(KeptCa, MadeOnceKeptPrivateAndSigningEachStartsCertificate) {
    testing::TempDir tmp;
    auto dir = tmp.path() / "dev" / "local-ca";
    auto first = testing::kept_ca_tls(dir);
    // Keeps only the permission bits; since st starts zeroed, a failed stat reads as mode 0.
    auto mode = [](const std::filesystem::path& p) {
        struct stat st{};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    // The directory is open to its owner only, and both PEM files are readable and writable by the
    // owner only.
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir / "ca.pem"), 0600u);
    EXPECT_EQ(mode(dir / "ca-key.pem"), 0600u);
    EXPECT_EQ(first->ca_file, dir / "ca.pem");

    auto second = testing::kept_ca_tls(dir);
    EXPECT_EQ(X509_cmp(first->ca.get(), second->ca.get()), 0) << "the kept CA is read, not made again";
    EXPECT_NE(X509_cmp(first->cert.get(), second->cert.get()), 0) << "each start has a server certificate of its own";
    // The second server certificate verifies against the first CA's public key, so the CA that was
    // read back still signs new certificates.
    EXPECT_EQ(X509_verify(second->cert.get(), X509_get0_pubkey(first->ca.get())), 1);
    second.reset();
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(dir / "ca.pem")) << "nothing of the kept CA is removed";

    std::filesystem::remove(dir / "ca-key.pem"); // a certificate without its key is made again
    auto third = testing::kept_ca_tls(dir);
    EXPECT_TRUE(std::filesystem::exists(dir / "ca-key.pem"));
}

TEST(LocalFeed, TheDevelopmentKeyVerifiesTheReleaseOfTheExecutableForThisBuild) {
    // A deterministic seed; a ReleaseSigner built from the same seed gives the matching trust key.
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Any fixed byte string serves as the executable; only its hash and length are compared with
    // the release.
    const std::string executable = std::string("\x7f" "ELF", 4) + std::string(1000, 'x');
    // Times in seconds; verifying at now + 60 falls just after signing.
    const std::uint64_t built = 1'899'000'000, now = 1'900'000'000;
    auto envelope = standins::signed_local_release(seed, executable, built, now);

    auto key = update::load_trust_key(testing::ReleaseSigner(seed).trust_key_text());
    ASSERT_TRUE(key);
    auto release = update::verify_signed_release(envelope, *key, now + 60);
    ASSERT_TRUE(release) << "the build's own policy accepts it";
    EXPECT_EQ(release->sha256, sha256_hex(executable));
    EXPECT_EQ(release->length, executable.size());
    EXPECT_EQ(release->version, config::version);
    // The release sequence is the build time, so a later build has a higher sequence.
    EXPECT_EQ(release->sequence, built);

    // Six days after signing still verifies and eight days does not, so the validity limit lies
    // between them.
    EXPECT_TRUE(update::verify_signed_release(envelope, *key, now + 6 * 24 * 3600)) << "valid for the longest a release may be";
    EXPECT_FALSE(update::verify_signed_release(envelope, *key, now + 8 * 24 * 3600)) << "expired after that";
    // The key of a signer built without this seed must not verify the envelope.
    auto other = update::load_trust_key(testing::ReleaseSigner().trust_key_text());
    ASSERT_TRUE(other);
    EXPECT_FALSE(update::verify_signed_release(envelope, *other, now + 60)) << "no other key vouches for it";
}

// A day later the same build is started again: the feed signs afresh, but
// announces the release already stored, so nothing is stored again; a
// rebuild is a newer release.
TEST(LocalFeed, ASecondStartOfTheSameBuildIsTheReleaseAlreadyStored) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 9;
    const std::string executable = std::string("\x7f" "ELF", 4) + std::string(64, 'b');
    // second is exactly one day (86400 seconds) after first.
    const std::uint64_t built = 1'899'000'000, first = 1'900'000'000, second = first + 24 * 3600;
    auto key = update::load_trust_key(testing::ReleaseSigner(seed).trust_key_text());
    ASSERT_TRUE(key);
    auto stored = update::verify_signed_release(standins::signed_local_release(seed, executable, built, first), *key, first);
    auto again = update::verify_signed_release(standins::signed_local_release(seed, executable, built, second), *key, second);
    ASSERT_TRUE(stored && again);
    // Re-signing the same build a day later keeps the release's identity, though the signing time
    // differs.
    EXPECT_TRUE(update::same_release_identity(*stored, *again));
    update::State state;
    // With that release both current and seen, the re-signed copy is skipped.
    state.current = state.seen = *stored;
    EXPECT_EQ(update::decide_feed_release(state, *again, std::nullopt).kind, update::FeedDecision::Kind::skip);

    auto rebuilt = update::verify_signed_release(
        standins::signed_local_release(seed, executable + "!", built + 90, second), *key, second);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(update::decide_feed_release(state, *rebuilt, std::nullopt).kind, update::FeedDecision::Kind::install);
}

// The exchange the workbench's browser sign-in makes, with a person pressing
// the page's button in between.
TEST(StandInSignIn, ThePagesButtonGrantsACodeTheTokenExchangeAccepts) {
    testing::TempDir tmp;
    // The service's certificate comes from a CA kept under tmp, and the client trusts that CA's
    // file.
    auto tls = testing::kept_ca_tls(tmp.path() / "ca");
    testing::FakeAuthService service(testing::FakeServerOptions{0, tls, true});
    auto client = HttpClient::create({.user_agent = "test", .ca_file = tls->ca_file});
    ASSERT_TRUE(client);
    // Sends one request, fails the test and returns an empty response when sending fails; a
    // non-empty body goes out as JSON.
    auto fetch = [&](std::string method, std::string url, std::string body = {}) {
        HttpRequest r;
        r.method = std::move(method);
        r.url = std::move(url);
        if (!body.empty()) {
            r.add_header("Content-Type", "application/json");
            r.body = SecretString(body);
        }
        auto reply = client->send(r, BodyPolicy{});
        EXPECT_TRUE(reply) << (reply ? "" : reply.error());
        return reply ? std::move(*reply) : HttpResponse{};
    };
    // The PKCE challenge is the base64url SHA-256 of a 43-character verifier, sent with method
    // S256.
    const std::string verifier(43, 'v');
    auto digest = sha256(verifier);
    auto challenge = base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    const std::string redirect = "http://127.0.0.1:9/auth/callback";
    // state holds a quote and a less-than sign, so both the page's HTML escaping and the
    // redirect's URL encoding are checked.
    std::string query = "client_id=ruzozivev-desktop&redirect_uri=" + form_urlencode(redirect) +
                        "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" +
                        form_urlencode("s\"<t") + "&remember=false";

    auto page = fetch("GET", service.authorize_url() + "?" + query);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    std::string html(page.body.view());
    EXPECT_NE(html.find("action=\"/vade/authorize/grant\""), std::string::npos);
    // The state comes back HTML-escaped in the form's hidden field.
    EXPECT_NE(html.find("name=\"state\" value=\"s&quot;&lt;t\""), std::string::npos) << html;
    EXPECT_NE(html.find("Nenhuma conta real"), std::string::npos);
    // Showing the page alone exchanges no token.
    EXPECT_EQ(service.count("/auth/vade/token"), 0u);

    // The form sends its fields back as they were.
    auto granted = fetch("GET", service.base_url() + "/vade/authorize/grant?" + query);
    ASSERT_EQ(granted.status, 302);
    auto location = granted.header("location").value_or("");
    ASSERT_TRUE(location.starts_with(redirect + "?code=")) << location;
    // The state comes back URL-encoded, followed by an iss parameter.
    EXPECT_NE(location.find("&state=s%22%3Ct&iss="), std::string::npos) << location;
    // The code starts 6 characters past the redirect, after "?code=", and runs up to the first &.
    auto code = location.substr(redirect.size() + 6, location.find('&') - redirect.size() - 6);

    auto tokens = fetch("POST", service.base_url() + "/auth/vade/token",
                        json{{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", verifier},
                             {"redirect_uri", redirect}}
                            .dump());
    // The token endpoint accepts the code together with the verifier whose hash was the challenge
    // and the same redirect URI.
    EXPECT_EQ(tokens.status, 200);
    auto t = json::parse(tokens.body.view());
    ASSERT_TRUE(t.contains("access_token")) << t;
    HttpRequest me;
    me.url = service.base_url() + "/auth/vade/me";
    // The returned access token is sent as a bearer on the profile endpoint, which answers 200.
    me.add_header("Authorization", "Bearer " + t["access_token"].get<std::string>(), true);
    auto profile = client->send(me, BodyPolicy{});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);
}

} // namespace
} // namespace vade
