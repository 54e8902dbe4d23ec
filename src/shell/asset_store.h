// The web pages compiled into the executable: every file Brotli-compressed,
// keyed by URL path, with the SHA-256 hashes of the script files that the
// content security policy names. The tables are generated at build time from
// the pages' build output.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "android/guided_test_server.h"
#include "platform/shell.h"

namespace vade {

struct AssetFile {
    std::string_view path;                  // begins with "/"
    std::span<const unsigned char> stored;  // a complete Brotli stream
};

// A page's own inline-script hashes.
struct PageScripts {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

class AssetStore {
public:
    // `files` and `script_hashes` sorted by path and by text.
    AssetStore(std::span<const AssetFile> files, std::span<const std::string_view> script_hashes,
               std::span<const PageScripts> pages);

    // The decompressed body of the file with exactly this path. Every lookup
    // decompresses afresh; nothing is cached.
    std::optional<std::string> lookup(std::string_view path) const;

    // "sha256-…" of every script file, then the page's own list.
    std::vector<std::string> script_hashes(std::string_view page) const;

    std::span<const AssetFile> files() const { return files_; }

private:
    const AssetFile* find(std::string_view path) const;

    std::span<const AssetFile> files_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageScripts> pages_;
};

// The store built into this executable.
const AssetStore& embedded_assets();

// The app protocol: every path is answered, a path that names no file with
// the application's entry page. `policy` is the pages' content security
// policy, sent with the script hashes on every HTML answer.
ServedAsset serve_app_request(const AssetStore& store, std::string_view request_path, std::string_view policy);

struct EmbeddedAsset {
    std::string body;
    std::string content_type;
};

// For the guided-test server: the file with exactly this path, no fallback.
std::optional<EmbeddedAsset> lookup_embedded_asset(const AssetStore& store, std::string_view path);

// The guided-test server's view of this executable's store.
std::shared_ptr<GuidedTestAssets> guided_test_assets();

// Content type of a body served for a requested path: fonts (and images) by
// their signature, else by the requested path's extension; ".svg" is never
// judged by its signature; anything unknown is "text/html".
std::string asset_content_type(std::string_view request_path, std::string_view body);

} // namespace vade
