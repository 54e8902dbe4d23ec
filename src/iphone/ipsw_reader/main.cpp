// ZurizIpswReader, the IPSW reading program of the runtime bundle: reads the
// firmware file it is handed as its standard input (the one the workbench
// holds open for the selection) and prints what the selection needs, as one
// line of JSON (iphone/ipsw_selection.h):
//
//   ZurizIpswReader < firmware.ipsw
//
// The workbench ends it at its deadline or on cancel; its memory is bounded
// here, before anything of the file is read. A run that ends any other way
// than by printing its line and exiting 0 (a crash, the memory bound, a
// wrong argument) tells the workbench nothing it would show.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "iphone/ipsw_selection.h"
#include "platform/held_file.h"
#include "platform/process.h"

#if defined(__SANITIZE_ADDRESS__)
#define VADE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VADE_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef VADE_ADDRESS_SANITIZER
// AddressSanitizer reserves terabytes of address space for its shadow, so an
// address-space limit would stop it before main: its own limit on resident
// memory (the same 512 MiB, checked ten times a second) stands in, and an
// allocation refused returns nothing, as under the limit.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=512:allocator_may_return_null=1"; }
#endif

namespace {

enum Exit : int { answered = 0, failed = 1, usage = 2 };

constexpr int standard_input = 0;

void bound_memory() {
#ifndef VADE_ADDRESS_SANITIZER
    // A manifest of 8 MiB parses in a fraction of this; what libzip keeps of
    // a directory is bounded to some 80 MB before it is read.
    (void)vade::limit_address_space(std::uint64_t{512} << 20);
#endif
    // A crash leaves no core of up to the bound behind in the workbench's folder.
    (void)vade::forgo_core_files();
}

// A reading runs once, in a fresh process: every page its heap takes is a
// first touch, and libplist builds a manifest of 5 MB from some 200,000
// small allocations, whose tree is left for the exit. So the heap is made
// ready for that before anything is read: it grows in one step, on huge
// pages where the kernel gives them (a fault per 2 MiB instead of per 4 KiB),
// the manifest's buffer is taken from it too, and nothing is given back
// before the exit. The answer's buffer is set aside first as well: allocated
// after the reading, it would have malloc sort through what libplist freed.
char answer_buffer[16 * 1024];

void prepare_heap() {
    (void)std::setvbuf(stdout, answer_buffer, _IOFBF, sizeof answer_buffer);
#ifndef VADE_ADDRESS_SANITIZER
    // AddressSanitizer's allocator is its own; this speaks to glibc's.
    vade::prepare_heap_for_one_reading(std::size_t{128} << 20, vade::ipsw_manifest_cap * 2);
#endif
}

int say(Exit code, const char* what) {
    std::fprintf(stderr, "ZurizIpswReader: %s\n", what);
    return code;
}

// The manifest's tree goes with the process, which ends right after the
// reading; under AddressSanitizer it is freed, or the leak check at the exit
// would fail every run.
#ifdef VADE_ADDRESS_SANITIZER
constexpr auto manifest_tree = vade::ManifestTree::freed;
#else
constexpr auto manifest_tree = vade::ManifestTree::left_to_exit;
#endif

// The program's one line for the file on standard input.
std::string answer_for_standard_input() {
    auto file = vade::HeldFile::adopt(standard_input);
    if (!file) return vade::ipsw_answer_line(std::unexpected(std::string(vade::ipsw_unavailable)));
    auto stamp = file->stamp();
    if (!stamp) return vade::ipsw_answer_line(std::unexpected(std::string(vade::ipsw_unavailable)));
    return vade::ipsw_answer_line(vade::read_ipsw(*file, stamp->size, manifest_tree));
}

} // namespace

int main(int argc, char**) {
    bound_memory();
    prepare_heap();
    if (argc != 1) return say(usage, "usage: ZurizIpswReader < firmware.ipsw");
    std::string line;
    try {
        line = answer_for_standard_input();
    } catch (const std::exception& e) {
        return say(failed, e.what());
    }
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        return say(failed, "the answer could not be written");
    return answered;
}
