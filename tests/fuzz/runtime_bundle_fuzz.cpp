// Any runtime bundle: unpacking it into a data folder answers the folder or a
// sentence, never faults, and writes nothing outside its own place. The data
// folder sits four single-entry folders deep in a fresh scratch folder, and
// after each run every level must still hold only the one expected entry; the
// data folder itself only "native-tools" with one bundle folder in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "fuzz/fuzz_support.h"
#include "tools/runtime_bundle.h"

namespace fs = std::filesystem;

namespace {

using vade::fuzz::require;

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> in) {
    z_stream z{};
    require(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&z, in.size()) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    require(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The folder's entries; none may be a link.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        require(!e.is_symlink());
        out.push_back(e.path());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses: odd, the rest is the gzip block as stored;
    // even, the rest is the decompressed block, gzipped here so the fuzzer
    // works on the manifest and the files rather than on deflate.
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> block = (data[0] & 1) ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : gzip(rest);

    // Each run's own folder, removed when the run ends; a failing run leaves its
    // folder to look at.
    const fs::path scratch = vade::fuzz::fresh_folder("vade-fuzz-bundle");
    const fs::path chain[] = {scratch, scratch / "run", scratch / "run" / "a", scratch / "run" / "a" / "b",
                              scratch / "run" / "a" / "b" / "inner"};
    const fs::path& inner = chain[4];
    fs::create_directories(inner);

    auto result = vade::unpack_runtime_bundle(inner, block);
    if (result) {
        auto rel = result->lexically_relative(inner);
        require(std::distance(rel.begin(), rel.end()) == 2 && *rel.begin() == "native-tools");
    } else {
        require(!result.error().empty());
    }

    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto e = entries(chain[i]);
        require(e.size() == 1 && e[0] == chain[i + 1] && fs::is_directory(e[0]));
    }
    auto tools = entries(inner);
    require(tools.size() <= 1);
    if (tools.size() == 1) {
        require(tools[0].filename() == "native-tools" && fs::is_directory(tools[0]));
        auto bundles = entries(tools[0]);
        require(bundles.size() <= 1);
        if (bundles.size() == 1) require(fs::is_directory(bundles[0]));
    }

    fs::remove_all(scratch);
    return 0;
}
