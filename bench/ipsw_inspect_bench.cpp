// What an IPSW inspection costs on files made to make libzip or libplist
// work hard, read as the workbench reads them: by the reading program built
// here (placed in a temporary runtime folder), the workbench only running it.
// Each case writes its file in the temporary folder, inspects it once and
// removes it, and reports as counters the workbench's resident size just
// before the inspection (its peak reset there through /proc/self/clear_refs)
// and its peak during it, the reading program's peak, and the time to the
// answer, with the answer as the label. Run one case at a time (a filter):
//   EarlierRecord/0  150 MB: a classic end record, entries with short names
//   EarlierRecord/1  368 MB: a ZIP64 end record, 8 M entries of 46 bytes
//   DirectoryAtTheBound/0, /1  the dearest directories the bound lets in
//   CraftedManifest/0..2  manifests of a few KB that expand to millions of
//                    nodes: 1.2 M <true/>, 8.4 M references to one true, and
//                    10 x 1,000 x 1,000 nested references
//   CraftedManifest/3  a binary manifest naming one 4 MiB key 600,000 times
//   CraftedManifest/4  an XML manifest of one string of 800,000 character
//                    references
//   EmptyDeflateBlocks/N  a manifest stream of N MiB of empty deflate blocks
//                    before an honest manifest
//   ExtraFieldFlood/0, /1  two end records over 60 entries of 16,383 extra
//                    fields a side, and 13,500 entries of 64, within the bounds
//   NormalIpsw       a small archive that inspects
//
// And the cost of a selection, each case repeated and paired (the ratio
// lines at the end), in the CPU time the workbench and the program spend
// (the "Time" column; the machine's load moves wall time too much):
//   SelectionThroughTheReader/N  an archive whose manifest is a real-shaped
//                    XML one of N build identities (1, 20, 45), inspected as
//                    the workbench does, the reading program reading it
//   ReaderFloor      the same path with a program linked as the reader that
//                    exits at once in its place: what a selection costs
//                    before the reading does anything
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "iphone/ipsw_selection.h"
#include "iphone/manifest_fixture.h"
#include "iphone/zip_fixture.h"
#include "pairs.h"
#include "support/bundled_program.h"

namespace {

namespace fs = std::filesystem;

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// The largest resident size of a child this process has waited for, in KiB.
long children_peak_kib() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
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
    const fs::path runtime = fs::temp_directory_path() / "vade-bench-runtime";
    vade::testing::place_bundled_program(runtime, vade::ipsw_reader_folder, vade::ipsw_reader_name,
                                         VADE_IPSW_READER);
    // Whatever making the file cost is forgotten: the peak starts here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    std::string answer;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = vade::inspect_ipsw(path, vade::IpswReader{runtime, vade::CancelFlag{}});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        answer = r ? "accepted" : r.error();
    }
    state.counters["workbench_rss_before_KiB"] = static_cast<double>(before);
    state.counters["workbench_peak_KiB"] = static_cast<double>(status_kib("VmHWM:"));
    state.counters["reader_peak_KiB"] = static_cast<double>(children_peak_kib());
    state.counters["answer_s"] = seconds;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.SetLabel(answer);
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove_all(runtime, ec);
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

// A binary manifest whose top dictionary names one 4 MiB key 600,000 times.
std::string key_named_again() { return vade::testing::binary_manifest_naming_one_key(600'000, 4u << 20); }

// An XML manifest with one string of 800,000 character references.
std::string character_references() {
    std::string references;
    for (int i = 0; i < 800'000; ++i) references += "&#x10FFFF;";
    return vade::testing::xml_manifest_with("<string>" + references + "</string>");
}

void CraftedManifest(benchmark::State& state) {
    using namespace vade::testing;
    const auto which = state.range(0);
    const std::string doc = which == 0   ? xml_manifest_of_trues(1'190'000)
                            : which == 1 ? binary_manifest_of_references(8'380'000)
                            : which == 2 ? binary_manifest_of_nested_references({10, 1000, 1000})
                            : which == 3 ? key_named_again()
                                         : character_references();
    const fs::path path = fs::temp_directory_path() / "vade-bench-crafted-manifest.ipsw";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << make_zip({{"BuildManifest.plist", doc, true}, {"Firmware/padding.bin", std::string(1100, 'p')}});
    inspect_once(state, path);
}
BENCHMARK(CraftedManifest)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The manifest's stream: `range` MiB of empty stored deflate blocks (five
// bytes each, inflating to nothing), then the honest manifest deflated. The
// file is written piece by piece.
void EmptyDeflateBlocks(benchmark::State& state) {
    using vade::testing::put16;
    using vade::testing::put32;
    const std::string name = "BuildManifest.plist";
    const std::string last = vade::testing::raw_deflate(manifest);
    const std::uint64_t blocks = (static_cast<std::uint64_t>(state.range(0)) << 20) / 5;
    const auto compressed = static_cast<std::uint32_t>(blocks * 5 + last.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(manifest.data()), static_cast<uInt>(manifest.size())));
    auto common = [&](std::string& o) {
        put16(o, 20);
        put16(o, 0);
        put16(o, 8);
        put16(o, 0);
        put16(o, 0x21);
        put32(o, crc);
        put32(o, compressed);
        put32(o, static_cast<std::uint32_t>(manifest.size()));
        put16(o, static_cast<std::uint32_t>(name.size()));
        put16(o, 0);
    };
    const fs::path path = fs::temp_directory_path() / "vade-bench-empty-blocks.ipsw";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string head;
        put32(head, 0x04034b50);
        common(head);
        out << head << name;
        std::string chunk;
        for (int i = 0; i < 65536; ++i) chunk += std::string("\x00\x00\x00\xFF\xFF", 5);
        for (std::uint64_t left = blocks; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, 65536);
            out.write(chunk.data(), static_cast<std::streamsize>(n * 5));
            left -= n;
        }
        out << last;
        std::string dir;
        put32(dir, 0x02014b50);
        put16(dir, 3 << 8 | 20);
        common(dir);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0100644u << 16);
        put32(dir, 0);
        dir += name;
        const auto dir_at = static_cast<std::uint32_t>(30 + name.size() + compressed);
        std::string end;
        put32(end, 0x06054b50);
        put32(end, 0);
        put16(end, 1);
        put16(end, 1);
        put32(end, static_cast<std::uint32_t>(dir.size()));
        put32(end, dir_at);
        put16(end, 0);
        out << dir << end;
    }
    inspect_once(state, path);
}
BENCHMARK(EmptyDeflateBlocks)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// ---- the time of a selection

// Archives holding a real-shaped XML manifest of so many build identities,
// each written once per run and removed at its end.
std::map<int, fs::path> real_shaped_made;

const fs::path& real_shaped_ipsw(int identities) {
    auto& path = real_shaped_made[identities];
    if (path.empty()) {
        path = fs::temp_directory_path() / ("vade-bench-real-shaped-" + std::to_string(identities) + ".ipsw");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << vade::testing::make_zip(
            {{"BuildManifest.plist", vade::testing::real_shaped_xml_manifest(static_cast<std::size_t>(identities)), true},
             {"Firmware/padding.bin", std::string(1100, 'p')}});
    }
    return path;
}

// A runtime folder holding `program` as the reading program, placed once per run.
fs::path runtime_with(const char* program, const std::string& name) {
    const fs::path runtime = fs::temp_directory_path() / ("vade-bench-runtime-" + name);
    vade::testing::place_bundled_program(runtime, vade::ipsw_reader_folder, vade::ipsw_reader_name, program);
    return runtime;
}

// The CPU time this process and the children it has waited for have spent,
// in seconds: a selection's cost whoever spends it, the workbench or the
// program, and one that a loaded machine moves far less than wall time.
double cpu_seconds_with_children() {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Runs `select` once per iteration, timed by the CPU it and its children spend.
template <class Select>
void time_selections(benchmark::State& state, Select select) {
    for (auto _ : state) {
        const double before = cpu_seconds_with_children();
        select();
        state.SetIterationTime(cpu_seconds_with_children() - before);
    }
}

void SelectionThroughTheReader(benchmark::State& state) {
    static const fs::path runtime = runtime_with(VADE_IPSW_READER, "reader");
    const fs::path& path = real_shaped_ipsw(static_cast<int>(state.range(0)));
    time_selections(state, [&] {
        auto r = vade::inspect_ipsw(path, vade::IpswReader{runtime, vade::CancelFlag{}});
        if (!r) state.SkipWithError(r.error().c_str());
    });
}

void ReaderFloor(benchmark::State& state) {
    static const fs::path runtime = runtime_with(VADE_IPSW_READER_FLOOR, "floor");
    const fs::path& path = real_shaped_ipsw(1);
    time_selections(state, [&] {
        // The floor prints nothing: the answer is that the models were not read.
        auto r = vade::inspect_ipsw(path, vade::IpswReader{runtime, vade::CancelFlag{}});
        if (r) state.SkipWithError("the floor was taken for a reader");
    });
}

constexpr int selection_repetitions = 11;
BENCHMARK(SelectionThroughTheReader)->Arg(1)->Arg(20)->Arg(45)->Repetitions(selection_repetitions)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderFloor)->Repetitions(selection_repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const int status = vade::bench::run_pairs(argc, argv,
                                              {{"SelectionThroughTheReader/1", "ReaderFloor"}},
                                              1);
    for (const auto& [identities, path] : real_shaped_made) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return status;
}
