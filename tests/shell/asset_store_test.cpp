/*
 * Builds a small brotli-compressed asset store in memory and checks how requests resolve to files:
 * the fallbacks to the entry page, content types taken from the path or a font's signature, and
 * decompression. It also checks that the content security policy, with every script hash, is
 * attached to HTML answers only. The fixture keeps the bodies, hashes and page list the store
 * views, and frees the store first. Two further tests compare the store compiled into the
 * executable with the build folder on disk: each file's bytes, the sorted script hashes, and
 * shared storage for identical bodies.
 */
#include "shell/asset_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "shell/app_config.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// Compresses at quality 11 with window 22 into a buffer sized by the encoder's worst-case bound
// plus slack, then trims it to the written length. A failed compression fails the test but still
// returns the buffer.
std::vector<unsigned char> brotli(std::string_view in) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const uint8_t*>(in.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Hashes the bytes with SHA-256 and base64-encodes the 32-byte digest into the 'sha256-…' source
// form a policy lists. The 44 characters plus the terminator fit the 64-byte buffer.
std::string sha256_source(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "sha256-" + std::string(reinterpret_cast<char*>(b64), n);
}

// Steps one past each match, so overlapping matches are counted too.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The policy, built for one IPC origin, that every serve call in these tests passes.
const std::string policy = content_security_policy("ipc://localhost");

// A small store of the same shape as the pages' build, with fonts.
class FixtureStore : public ::testing::Test {
protected:
    FixtureStore() {
        // The length arguments keep the embedded zero bytes inside these font-like bodies.
        const std::string woff2 = std::string("wOF2\x00\x01\x00\x00", 8) + std::string(64, '\x7f');
        const std::string ttf = std::string("\x00\x01\x00\x00\x00\x0c", 6) + std::string(40, 'g');
        contents_ = {
            {"/about.html", "<!doctype html><p>about"},
            {"/assets/app-1.js", "import './vendor-2.js'"},
            {"/assets/app.css", "body{margin:0}"},
            {"/assets/inter.woff2", woff2},
            {"/assets/vendor-2.js", "export const v = 2"},
            {"/brand-scene/NOTICE.md", "# Aviso"},
            {"/brand-scene/fonts/a.ttf", ttf},
            {"/docs/index.html", "<!doctype html><p>docs"},
            {"/index.html", "<!doctype html><div id=app></div>"},
            {"/workbench-mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
            {"/zuriz-vade.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        };
        // Every path but the second mark gets its own compressed body.
        for (auto& [path, body] : contents_) {
            if (path == "/zuriz-vade.svg") continue;   // shares the mark's stored body
            stored_[path] = brotli(body);
        }
        for (auto& [path, body] : contents_) {
            // The second mark's entry is built from the first mark's stored vector, so both paths
            // share one body.
            auto& s = path == "/zuriz-vade.svg" ? stored_["/workbench-mark.svg"] : stored_[path];
            files_.push_back({path, s});
        }
        // The expected hashes are taken over the two scripts' uncompressed text and sorted.
        hashes_ = {sha256_source(contents_["/assets/app-1.js"]), sha256_source(contents_["/assets/vendor-2.js"])};
        std::ranges::sort(hashes_);
        // hash_views_ points into hashes_, which must outlive the store.
        hash_views_ = {hashes_[0], hashes_[1]};
        // Both entry pages are listed, although device-test.html has no file in this store.
        pages_ = {{"/index.html", {}}, {"/device-test.html", {}}};
        // The store views the fixture's members. store_ is declared last, so it is destroyed
        // first.
        store_ = std::make_unique<AssetStore>(files_, hash_views_, pages_);
    }

    std::map<std::string, std::string> contents_;
    std::map<std::string, std::vector<unsigned char>> stored_;
    std::vector<AssetFile> files_;
    std::vector<std::string> hashes_;
    std::vector<std::string_view> hash_views_;
    std::vector<PageScripts> pages_;
    std::unique_ptr<AssetStore> store_;
};

TEST_F(FixtureStore, PathsResolveWithTheEntryPageFallback) {
    struct Case { std::string_view request, served; };
    // The cases show the resolution order: an empty path or a bare slash goes to the entry page,
    // and one trailing slash is dropped. Extensionless paths try .html and then /index.html, and
    // the path is percent-decoded. Anything unresolved or undecodable falls back to /index.html.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/atendimento", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/INDEX.HTML", "/index.html"},   // no such file: reached by the last fallback
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets%2Fapp-1.js", "/assets/app-1.js"},
        {"/assets/missing.js", "/index.html"},
        {"/assets/app-1.js//", "/index.html"},   // only one trailing slash is removed
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        // Each answer is compared with the uncompressed text of the file expected to be served.
        EXPECT_EQ(serve_app_request(*store_, c.request, policy).body, contents_[std::string(c.served)]) << c.request;
    }
}

TEST_F(FixtureStore, TheTwoMarksAreOneBody) {
    auto a = serve_app_request(*store_, "/workbench-mark.svg", policy);
    auto b = serve_app_request(*store_, "/zuriz-vade.svg", policy);
    // Both paths answer the same bytes because they share one stored body.
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.content_type, "image/svg+xml");
    EXPECT_EQ(b.content_type, "image/svg+xml");
}

TEST_F(FixtureStore, ContentTypes) {
    struct Case { std::string_view request, type; };
    // The type comes from the requested path's extension. Paths with no known extension, such as
    // NOTICE.md or app routes, answer text/html, and fonts are typed by their signature.
    const Case cases[] = {
        {"/", "text/html"},
        {"/atendimento", "text/html"},
        {"/about", "text/html"},
        {"/assets/app-1.js", "text/javascript"},
        {"/assets/app.css", "text/css"},
        {"/zuriz-vade.svg", "image/svg+xml"},
        {"/assets/inter.woff2", "application/font-woff"},
        {"/brand-scene/fonts/a.ttf", "application/font-sfnt"},
        {"/brand-scene/NOTICE.md", "text/html"},
        {"/assets/missing.js", "text/javascript"},   // the requested path's extension, not the served file's
        {"/INDEX.HTML", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(serve_app_request(*store_, c.request, policy).content_type, c.type) << c.request;
    // A font's signature wins over its path; an .svg path is never judged by signature.
    EXPECT_EQ(asset_content_type("/font.css", "wOF2xxxx"), "application/font-woff");
    EXPECT_EQ(asset_content_type("/mark.svg", "wOF2xxxx"), "image/svg+xml");
    // Extension matching is case-sensitive: .Js is not taken as a script.
    EXPECT_EQ(asset_content_type("/a.Js", "x"), "text/html");
    // A dot in a folder name is no extension of the file.
    EXPECT_EQ(asset_content_type("/dir.v2/file", "x"), "text/html");
}

TEST_F(FixtureStore, FontsAreServedDecompressed) {
    // The font, stored compressed like the rest, comes back in its original bytes. It is not HTML,
    // so it carries no policy.
    auto font = serve_app_request(*store_, "/assets/inter.woff2", policy);
    EXPECT_EQ(font.body, contents_["/assets/inter.woff2"]);
    EXPECT_FALSE(font.content_security_policy);
}

TEST_F(FixtureStore, HtmlAnswersCarryThePolicyWithEveryScriptHash) {
    // The sorted hashes, each quoted, follow 'self' in the script directive.
    const std::string expected_sources = "script-src 'self' '" + hashes_[0] + "' '" + hashes_[1] + "'; ";
    // Every one of these answers carries the policy, including the fallback for a missing .js path
    // and the .md file served as text/html.
    for (auto request : {"/", "/index.html", "/atendimento", "/about", "/docs/", "/assets/missing.js", "/brand-scene/NOTICE.md"}) {
        auto a = serve_app_request(*store_, request, policy);
        ASSERT_TRUE(a.content_security_policy) << request;
        EXPECT_NE(a.content_security_policy->find(expected_sources), std::string::npos) << request;
        // Exactly two hash sources, so no hash was added twice.
        EXPECT_EQ(count(*a.content_security_policy, "'sha256-"), 2u) << request;
    }
    for (auto request : {"/assets/app-1.js", "/assets/app.css", "/zuriz-vade.svg", "/brand-scene/fonts/a.ttf"})
        EXPECT_FALSE(serve_app_request(*store_, request, policy).content_security_policy) << request;
}

TEST_F(FixtureStore, ExactLookupHasNoFallback) {
    // lookup_embedded_asset matches stored paths exactly. It does no decoding, trailing-slash
    // trimming, case folding or fallback.
    for (auto path : {"/", "", "/atendimento", "/INDEX.HTML", "/index.html/", "/assets/missing.js", "/about",
                      "/assets%2Fapp-1.js", "index.html"})
        EXPECT_FALSE(lookup_embedded_asset(*store_, path)) << path;
    auto page = lookup_embedded_asset(*store_, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, contents_["/index.html"]);
    EXPECT_EQ(page->content_type, "text/html");
    auto script = lookup_embedded_asset(*store_, "/assets/app-1.js");
    ASSERT_TRUE(script);
    // An exact lookup reports the same content type that serving does.
    EXPECT_EQ(script->content_type, "text/javascript");
}

TEST_F(FixtureStore, ACorruptBodyIsNoFile) {
    // Halving the compressed bytes leaves a stream that cannot be fully decompressed.
    std::vector<unsigned char> truncated = stored_["/assets/app.css"];
    truncated.resize(truncated.size() / 2);
    const AssetFile files[] = {{"/index.html", stored_["/index.html"]}, {"/x.css", truncated}};
    // A body that fails to decompress is not found, and serving then falls back to the entry page.
    AssetStore store(files, {}, {});
    EXPECT_FALSE(store.lookup("/x.css"));
    EXPECT_EQ(serve_app_request(store, "/x.css", policy).body, contents_["/index.html"]);
}

// The store built into the executable holds exactly the pages' build output.
std::map<std::string, std::string> read_dist() {
    // Reads every regular file under the VADE_WEB_DIST folder. Each is keyed by its relative path
    // with forward slashes and a leading slash, the same form the store uses.
    std::map<std::string, std::string> out;
    const fs::path dist = VADE_WEB_DIST;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        // The build's policy document is compiled into the configuration, not packed.
        if (!e.is_regular_file() || e.path().filename() == "content-security-policy.json") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        out["/" + fs::relative(e.path(), dist).generic_string()] = std::move(bytes);
    }
    return out;
}

TEST(EmbeddedAssets, HoldTheBuiltPagesAndTheirScriptHashes) {
    const auto dist = read_dist();
    const auto& store = embedded_assets();
    // Equal counts, plus every build file found with the same bytes, mean the store holds no extra
    // file.
    ASSERT_EQ(store.files().size(), dist.size());
    std::vector<std::string> hashes;
    for (const auto& [path, bytes] : dist) {
        auto body = store.lookup(path);
        ASSERT_TRUE(body) << path;
        EXPECT_EQ(*body, bytes) << path;
        // Hashes are taken over each .js file's raw bytes and sorted, to compare with the store's
        // list.
        if (path.ends_with(".js")) hashes.push_back(sha256_source(bytes));
    }
    std::ranges::sort(hashes);
    ASSERT_FALSE(hashes.empty());
    // Each entry page lists the hash of every script in the build.
    EXPECT_EQ(store.script_hashes("/index.html"), hashes);
    EXPECT_EQ(store.script_hashes("/device-test.html"), hashes);

    auto page = serve_app_request(store, "/", policy);
    EXPECT_EQ(page.body, dist.at("/index.html"));
    ASSERT_TRUE(page.content_security_policy);
    EXPECT_EQ(count(*page.content_security_policy, "'sha256-"), hashes.size());
    for (const auto& h : hashes) EXPECT_NE(page.content_security_policy->find("'" + h + "'"), std::string::npos);
}

TEST(EmbeddedAssets, EntryPagesMarksAndNoInlineScripts) {
    const auto& store = embedded_assets();
    auto mark = store.lookup("/workbench-mark.svg");
    ASSERT_TRUE(mark);
    // Comparing the two lookups compares their bodies.
    EXPECT_EQ(store.lookup("/zuriz-vade.svg"), mark);
    for (auto page : {"/index.html", "/device-test.html"}) {
        auto html = store.lookup(page);
        ASSERT_TRUE(html) << page;
        EXPECT_NE(html->find("<meta charset=\"utf-8\""), std::string::npos) << page;
        // Every script comes from a file of its own: the policy admits no inline one.
        EXPECT_EQ(count(*html, "<script"),
                  count(*html, "<script type=\"module\" crossorigin src=") + count(*html, "<script defer src=\"/"))
            << page;
    }
    // Identical bodies are stored once.
    const auto files = store.files();
    auto a = std::ranges::find(files, std::string_view("/workbench-mark.svg"), &AssetFile::path);
    auto b = std::ranges::find(files, std::string_view("/zuriz-vade.svg"), &AssetFile::path);
    ASSERT_NE(a, files.end());
    ASSERT_NE(b, files.end());
    // The same data pointer shows the two entries view one stored buffer, not two equal copies.
    EXPECT_EQ(a->stored.data(), b->stored.data());
}

} // namespace
} // namespace vade
