// Build-time packer of the runtime bundle: every regular file below the
// supplied folder and the folder of built files (hidden names left out)
// becomes one manifest entry, in path order; a path in both is taken from the
// supplied folder. The manifest length, the manifest and the contents are
// written as one gzip member.
// Usage: pack_runtime <supplied folder> <output.gz> [<built folder>]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/sha256.h"

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static bool hidden(const fs::path& rel) {
    for (const auto& part : rel)
        if (part.string().starts_with(".")) return true;
    return false;
}

// Adds the regular files below `root` that `files` does not hold yet, by
// path relative to `root`; false (with a line on standard error) on a link.
static bool collect(const fs::path& root, std::map<std::string, fs::path>& files) {
    if (!fs::exists(root)) return true;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        fs::path rel = fs::relative(it->path(), root);
        if (hidden(rel)) continue;
        if (it->is_symlink()) {
            std::cerr << "pack_runtime: links are not packed: " << rel << "\n";
            return false;
        }
        if (it->is_regular_file()) files.emplace(rel.generic_string(), it->path());
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: pack_runtime <supplied folder> <output.gz> [<built folder>]\n";
        return 2;
    }
    // Ordered by path, the supplied folder first so its files win.
    std::map<std::string, fs::path> files;
    if (!collect(argv[1], files)) return 1;
    if (argc == 4 && !collect(argv[3], files)) return 1;

    nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
    std::string contents;
    for (const auto& [p, file] : files) {
        std::string bytes = read_file(file);
        manifest.push_back({{"path", p}, {"size", bytes.size()}, {"sha256", vade::sha256_hex(bytes)}});
        contents += bytes;
    }
    std::string text = manifest.dump();
    std::string raw;
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) raw += static_cast<char>((n >> (8 * i)) & 0xff);
    raw += text;
    raw += contents;

    // A gzip member with no name and no time, so the same files give the
    // same bytes (and so the same unpack folder) on every build.
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 1;
    out.resize(z.total_out);
    deflateEnd(&z);

    std::ofstream(argv[2], std::ios::binary) << out;
    return 0;
}
