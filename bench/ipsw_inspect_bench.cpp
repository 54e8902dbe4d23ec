// The memory an IPSW inspection takes on files made to make libzip load a
// huge central directory: a small, honest last end record with an earlier
// one (inside the last 64 KiB, where libzip also looks) naming the huge
// directory. Each case writes its file in the temporary folder, inspects it
// once, removes it, and reports the process's peak resident size before and
// after as counters, with the inspection's answer as the label. Run one case
// at a time (a filter), so that no other case's peak is in its "before":
//   EarlierRecord/0  150 MB: a classic end record, entries with short names
//   EarlierRecord/1  368 MB: a ZIP64 end record, 8 M entries of 46 bytes
//   DirectoryAtTheBound/0, /1  the dearest directories the bound lets in
//   CraftedManifest/0..2  manifests of a few KB that expand to millions of
//                    nodes: 1.2 M <true/>, 8.4 M references to one true, and
//                    10 x 1,000 x 1,000 nested references
//   ExtraFieldFlood/0, /1  two end records over 60 entries of 16,383 extra
//                    fields a side, and 13,500 entries of 64, within the bounds
//   NormalIpsw       a small archive that inspects
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "iphone/ipsw_selection.h"
#include "iphone/manifest_fixture.h"
#include "iphone/zip_fixture.h"
#include "pairs.h"

namespace {

namespace fs = std::filesystem;

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

const std::string manifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>ProductBuildVersion</key><string>21B74</string>
<key>ProductVersion</key><string>17.1</string>
<key>SupportedProductTypes</key><array><string>iPhone14,2</string></array>
</dict></plist>
)";

std::string honest_zip() {
    return vade::testing::make_zip(
        {{"BuildManifest.plist", manifest, true}, {"Firmware/padding.bin", std::string(1100, 'p')}});
}

// The honest archive with a second directory of `entries` entries (each
// named by `name_bytes` bytes) named by an earlier end record; the second
// directory is written piece by piece, so making the file costs no memory.
fs::path craft(std::uint64_t entries, std::size_t name_bytes, bool zip64) {
    const std::uint64_t dir_bytes = entries * (46 + name_bytes);
    const auto parts = vade::testing::with_earlier_end_record(honest_zip(), dir_bytes, entries, zip64);
    const fs::path path = fs::temp_directory_path() / ("vade-bench-crafted-" + std::to_string(entries) + ".ipsw");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << parts.head;
    std::string chunk;
    for (std::uint64_t i = 0; i < entries; ++i) {
        std::string name = std::to_string(i);
        name.resize(name_bytes, 'x');
        chunk += vade::testing::central_entry(name);
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk << parts.tail;
    return path;
}

void inspect_once(benchmark::State& state, const fs::path& path) {
    const long before = peak_kib();
    std::string answer;
    for (auto _ : state) {
        auto r = vade::inspect_ipsw(path);
        answer = r ? "accepted" : r.error();
    }
    state.counters["peak_rss_before_KiB"] = static_cast<double>(before);
    state.counters["peak_rss_after_KiB"] = static_cast<double>(peak_kib());
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.SetLabel(answer);
    std::error_code ec;
    fs::remove(path, ec);
}

void EarlierRecord(benchmark::State& state) {
    const bool zip64 = state.range(0) == 1;
    // 150 MB of 66-byte entries; 8 M entries of 46 bytes each.
    const fs::path path = zip64 ? craft(8'000'000, 0, true) : craft(2'270'000, 20, false);
    inspect_once(state, path);
}
BENCHMARK(EarlierRecord)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The most a directory within the bound can cost: one that fills it, with
// entries of 46 bytes and no name (/0) or with the longest extra field of
// empty fields, each of which libzip keeps (/1).
void DirectoryAtTheBound(benchmark::State& state) {
    std::string entry = vade::testing::central_entry("");
    if (state.range(0) == 1) {
        constexpr std::uint32_t fields = 16383;
        entry[30] = static_cast<char>((fields * 4) & 0xFF);
        entry[31] = static_cast<char>((fields * 4) >> 8);
        for (std::uint32_t id = 1; id <= fields; ++id) {
            vade::testing::put16(entry, id);
            vade::testing::put16(entry, 0);
        }
    }
    const std::uint64_t entries = vade::ipsw_max_directory_bytes / entry.size();
    const auto parts =
        vade::testing::with_earlier_end_record(honest_zip(), entries * entry.size(), entries, false);
    const fs::path path = fs::temp_directory_path() / "vade-bench-at-the-bound.ipsw";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << parts.head;
        for (std::uint64_t i = 0; i < entries; ++i) out << entry;
        out << parts.tail;
    }
    inspect_once(state, path);
}
BENCHMARK(DirectoryAtTheBound)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void CraftedManifest(benchmark::State& state) {
    using namespace vade::testing;
    const std::string doc = state.range(0) == 0   ? xml_manifest_of_trues(1'190'000)
                            : state.range(0) == 1 ? binary_manifest_of_references(8'380'000)
                                                  : binary_manifest_of_nested_references({10, 1000, 1000});
    const fs::path path = fs::temp_directory_path() / "vade-bench-crafted-manifest.ipsw";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << make_zip({{"BuildManifest.plist", doc, true}, {"Firmware/padding.bin", std::string(1100, 'p')}});
    inspect_once(state, path);
}
BENCHMARK(CraftedManifest)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void ExtraFieldFlood(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "vade-bench-extra-fields.ipsw";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << (state.range(0) == 0 ? vade::testing::extra_field_flood(manifest, 60, 16383)
                                : vade::testing::extra_field_flood(manifest, 13'500, 64));
    inspect_once(state, path);
}
BENCHMARK(ExtraFieldFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void NormalIpsw(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "vade-bench-normal.ipsw";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << honest_zip();
    inspect_once(state, path);
}
BENCHMARK(NormalIpsw)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vade::bench::run_pairs(argc, argv, {}, 1); }
