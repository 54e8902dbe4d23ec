/*
 * Serves the pages compiled into the executable: find binary-searches the sorted file table,
 * lookup decompresses the Brotli body afresh each time, and asset_content_type picks the type from
 * signature or extension. serve_app_request maps a URL path to candidate keys, falls back to the
 * entry page, and attaches the policy with the script hashes to HTML answers.
 * lookup_embedded_asset and guided_test_assets offer the same files by exact path with no
 * fallback.
 */
#include "shell/asset_store.h"

#include <algorithm>

#include <brotli/decode.h>

#include "base/form_urlencoded.h"
#include "shell/app_config.h"

namespace vade {
namespace {

// Decodes into a 64 KiB buffer and repeats while the decoder reports that it needs more output
// space.
std::optional<std::string> decompress(std::span<const unsigned char> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    BrotliDecoderResult result;
    do {
        std::uint8_t chunk[65536];
        std::uint8_t* next_out = chunk;
        std::size_t avail_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // sizeof chunk - avail_out is the number of bytes the decoder wrote this round.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A stream that stops short or runs past its end is not a body we built.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string_view extension_of(std::string_view path) {
    // Only the last path segment counts, e.g. "/a.b/c" has no extension and "/x/app.min.js" has
    // ".js".
    auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::optional<std::string> type_by_signature(std::string_view body) {
    // Each check is only a prefix match on the body; WebP also needs at least 12 bytes for the
    // second tag at offset 8.
    auto starts = [&](std::string_view magic) { return body.starts_with(magic); };
    if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
    if (starts(std::string_view("\x00\x01\x00\x00", 4)) || starts("true") || starts("OTTO"))
        return "application/font-sfnt";
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (body.size() >= 12 && starts("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

constexpr std::string_view entry_page = "/index.html";

} // namespace

AssetStore::AssetStore(std::span<const AssetFile> files, std::span<const std::string_view> script_hashes,
                       std::span<const PageScripts> pages)
    : files_(files), script_hashes_(script_hashes), pages_(pages) {}

const AssetFile* AssetStore::find(std::string_view path) const {
    // Requires files_ sorted by path; lower_bound then lands on the only possible match.
    auto it = std::ranges::lower_bound(files_, path, {}, &AssetFile::path);
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> AssetStore::lookup(std::string_view path) const {
    const AssetFile* f = find(path);
    if (!f) return std::nullopt;
    return decompress(f->stored);
}

std::vector<std::string> AssetStore::script_hashes(std::string_view page) const {
    // Global hashes first, then every PageScripts entry for this page, in table order.
    std::vector<std::string> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& p : pages_)
        if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
    return out;
}

std::string asset_content_type(std::string_view request_path, std::string_view body) {
    auto ext = extension_of(request_path);
    // SVG is text and is typed by extension alone; for others a known signature overrides the
    // extension.
    if (ext != ".svg") {
        if (auto t = type_by_signature(body)) return *t;
    }
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    // No extension or an unknown one, e.g. ".json", falls to "text/html".
    return "text/html";
}

ServedAsset serve_app_request(const AssetStore& store, std::string_view request_path, std::string_view policy) {
    std::string_view raw = request_path;
    // One trailing slash goes before decoding and one leading slash after. "/docs/" gives "docs"
    // and candidates "/docs", "/docs.html", "/docs/index.html", "/index.html"; "/" gives
    // "index.html".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      std::string(entry_page)};
    for (const auto& key : candidates) {
        auto body = store.lookup(key);
        if (!body) continue;
        ServedAsset out;
        // The type follows the requested path, not the key, so "/docs" served from "/docs.html"
        // has no extension and, with no signature, is "text/html".
        out.content_type = asset_content_type(path, *body);
        // A page gets the policy; so does anything sent as HTML, which the
        // webview would otherwise render with no policy at all.
        if (key.ends_with(".html") || out.content_type == "text/html")
            out.content_security_policy = policy_with_script_hashes(policy, store.script_hashes(key));
        out.body = std::move(*body);
        return out;
    }
    // Only a store without its entry page (a broken build) gets here.
    return {"", "text/html", std::string(policy)};
}

std::optional<EmbeddedAsset> lookup_embedded_asset(const AssetStore& store, std::string_view path) {
    // Exact path only, and the type comes from that same path.
    auto body = store.lookup(path);
    if (!body) return std::nullopt;
    auto type = asset_content_type(path, *body);
    return EmbeddedAsset{std::move(*body), std::move(type)};
}

std::shared_ptr<GuidedTestAssets> guided_test_assets() {
    // Each request decompresses again from the executable's store.
    return std::make_shared<GuidedTestAssets>(GuidedTestAssets{[](std::string_view path) -> std::optional<GuidedTestAsset> {
        auto found = lookup_embedded_asset(embedded_assets(), path);
        if (!found) return std::nullopt;
        return GuidedTestAsset{std::move(found->body), std::move(found->content_type)};
    }});
}

} // namespace vade
