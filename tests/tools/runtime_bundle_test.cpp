/*
 * Tests for unpacking a runtime bundle and for the RuntimeUnpacker that guards it. The helpers
 * build a bundle by hand: a gzip stream holding a little-endian 32-bit manifest length, a JSON
 * manifest array of path, size and sha256 entries, and then every file's bytes in manifest order.
 * unpack_runtime_bundle must place these under data/native-tools/<sha256 of the compressed
 * bundle>, rewrite only what is missing or differs, and reject bad paths, malformed input and
 * links without writing outside that folder. RuntimeUnpacker wraps an unpack function so that
 * concurrent callers share one run, cancelled callers leave early, and failures are retried.
 */
#include "tools/runtime_bundle.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/json.h"
#include "base/sha256.h"
#include "support/fake_tools.h"
#include "support/hang_bound.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The window bits of 16 + MAX_WBITS ask zlib for a gzip wrapper rather than a raw zlib stream, so
// the output is what a real bundle file would hold.
std::vector<std::uint8_t> gzip(const std::string& raw) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus some slack is enough for the whole stream, which lets the single Z_FINISH
    // call below finish in one pass; total_out then trims the buffer to the bytes actually
    // written.
    std::vector<std::uint8_t> out(deflateBound(&z, raw.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Least significant byte first; for example, 258 gives the bytes 0x02, 0x01, 0x00, 0x00.
std::string le32(std::uint32_t n) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xff);
    return s;
}

// The decompressed layout from a manifest text and the contents after it.
std::vector<std::uint8_t> raw_bundle(const std::string& manifest, const std::string& contents) {
    // The prefix counts only the manifest's bytes, and the file contents follow with no framing;
    // for example, a manifest of "[]" gets the prefix 2.
    return gzip(le32(static_cast<std::uint32_t>(manifest.size())) + manifest + contents);
}

// One bundle entry: its path relative to the bundle folder and its exact contents.
struct File {
    std::string path, bytes;
};

// Size and digest come from the bytes themselves, so the manifest always matches its contents, and
// the contents are appended in entry order.
std::vector<std::uint8_t> bundle_of(const std::vector<File>& files) {
    json manifest = json::array();
    std::string contents;
    for (const auto& f : files) {
        manifest.push_back({{"path", f.path}, {"size", f.bytes.size()}, {"sha256", sha256_hex(f.bytes)}});
        contents += f.bytes;
    }
    return raw_bundle(manifest.dump(), contents);
}

// The folder is named after the digest of the compressed bytes, so any change to the bundle lands
// in a new folder.
std::string folder_name(const std::vector<std::uint8_t>& b) { return sha256_hex(std::string(b.begin(), b.end())); }

class RuntimeBundleTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path data = tmp.path() / "data";
    // Covers a nested binary, a script that begins with "#!", a path segment of three dots that
    // must count as a plain name, and an empty file.
    const std::vector<File> files = {
        {"android-agent/agent.apk", std::string("PK\x03\x04 agent", 11)},
        {"iphone-tools/lister", "#!/bin/sh\necho apps\n"},
        {"a/.../b", "three dots are a name"},
        {"empty", ""},
    };
    std::vector<std::uint8_t> bundle = bundle_of(files);
    fs::path folder = data / "native-tools" / folder_name(bundle);

    // Folds the result into "ok" or the error text, so a table of cases can compare plain strings.
    std::string unpack_error(const std::vector<std::uint8_t>& b) {
        auto r = unpack_runtime_bundle(data, b);
        return r ? "ok" : r.error();
    }
};

TEST_F(RuntimeBundleTest, UnpacksIntoTheDigestFolder) {
    auto r = unpack_runtime_bundle(data, bundle);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, folder);
    for (const auto& f : files) EXPECT_EQ(testing::read_text(folder / f.path), f.bytes) << f.path;
    // A script lands runnable, data does not.
    EXPECT_EQ(fs::status(folder / "iphone-tools/lister").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // An empty file has no "#!" and so does not get owner execute.
    EXPECT_EQ(fs::status(folder / "empty").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(RuntimeBundleTest, WritesOnlyWhatIsMissingOrDifferent) {
    ASSERT_TRUE(unpack_runtime_bundle(data, bundle));
    // Every file is dated back by a day; an unpack that rewrote a file would move its time to now.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& f : files) fs::last_write_time(folder / f.path, old);

    ASSERT_TRUE(unpack_runtime_bundle(data, bundle));
    // A second unpack of an unchanged folder touches no file at all.
    for (const auto& f : files) EXPECT_EQ(fs::last_write_time(folder / f.path), old) << f.path;

    fs::remove(folder / "android-agent/agent.apk");
    testing::write_text(folder / "a/.../b", "changed on disk");
    // The changed file gets the old time back, so only its content, not its timestamp, can trigger
    // the rewrite.
    fs::last_write_time(folder / "a/.../b", old);
    ASSERT_TRUE(unpack_runtime_bundle(data, bundle));
    EXPECT_EQ(testing::read_text(folder / "android-agent/agent.apk"), files[0].bytes);
    EXPECT_EQ(testing::read_text(folder / "a/.../b"), files[2].bytes);
    EXPECT_NE(fs::last_write_time(folder / "a/.../b"), old);
    // The untouched script keeps its old time, showing that the rewrite was limited to the two
    // damaged paths.
    EXPECT_EQ(fs::last_write_time(folder / "iphone-tools/lister"), old);
}

TEST_F(RuntimeBundleTest, EntryPathRules) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"a/../b", false}, {"/a", false},   {"a//b", false},  {"C:/a", false},     {"a\\b", false},
        {"", false},       {"a/", false},   {".", false},     {"a/./b", false},    {"..", false},
        {std::string("a\0b", 3), false},    {"a/.../b", true}, {"d/e/f.txt", true}, {"x..y", true},
    };
    // Each path goes into its own single-entry bundle, so the rejection of one case cannot hide
    // behind another.
    for (const auto& c : cases) {
        auto r = unpack_runtime_bundle(data, bundle_of({{c.path, "x"}}));
        if (c.accepted) EXPECT_TRUE(r) << c.path;
        else EXPECT_EQ(r ? "ok" : r.error(), "Caminho de runtime inválido.") << c.path;
    }
    // The "a/../b" case must not have left a file where resolving its dots would put it.
    EXPECT_FALSE(fs::exists(data / "b"));
    // The guard on content allows for a pre-existing /a on the machine, but rules out one written
    // with this test's "x".
    EXPECT_FALSE(fs::exists("/a") && testing::read_text("/a") == "x");
}

TEST_F(RuntimeBundleTest, MalformedBundles) {
    const std::string content = "abc";
    const std::string good_entry = R"({"path":"f","size":3,"sha256":")" + sha256_hex(content) + R"("})";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bundle;
        const char* error;
    };
    std::vector<std::uint8_t> not_gzip = {'P', 'K', 3, 4, 0, 0, 0, 0};
    // Each case fails at a different stage: decompression, length prefix, manifest parse, entry
    // checks, stream length, then digest. 1048577 and 134217729 are one byte past 1 MiB and 128
    // MiB.
    const Case cases[] = {
        {"not gzip", not_gzip, "Runtime inválido."},
        {"three bytes", gzip("abc"), "Runtime inválido."},
        {"manifest over 1 MiB", gzip(le32(1048577)), "Manifesto inválido."},
        {"stream ends inside manifest", gzip(le32(100) + "[]"), "Manifesto incompleto."},
        {"not an array", raw_bundle(R"({"path":"f"})", ""), "Manifesto inválido."},
        {"missing key", raw_bundle(R"([{"path":"f","size":3}])", content), "Manifesto inválido."},
        {"repeated key", raw_bundle(R"([{"path":"f","path":"g","size":3,"sha256":"00"}])", content),
         "Manifesto inválido."},
        {"negative size", raw_bundle(R"([{"path":"f","size":-3,"sha256":"00"}])", content), "Manifesto inválido."},
        {"fractional size", raw_bundle(R"([{"path":"f","size":3.0,"sha256":"00"}])", content), "Manifesto inválido."},
        {"text after the array", raw_bundle("[" + good_entry + "] x", content), "Manifesto inválido."},
        {"file over 128 MiB", raw_bundle(R"([{"path":"f","size":134217729,"sha256":"00"}])", ""),
         "Caminho de runtime inválido."},
        {"stream ends inside a file", raw_bundle("[" + good_entry + "]", "ab"), "Runtime incompleto."},
        {"digest in upper case",
         raw_bundle(R"([{"path":"f","size":3,"sha256":")" + testing::upper(sha256_hex(content)) + R"("}])", content),
         "Integridade do runtime inválida."},
        {"digest of other bytes", raw_bundle("[" + good_entry + "]", "abd"), "Integridade do runtime inválida."},
        {"unknown keys and white space", raw_bundle(std::string(" \t\r\n[") + R"({"extra":[1],"sha256":")" + sha256_hex(content) +
                                                        R"(","size":3,"path":"f"})" + "]\n ",
                                                    content + "trailing bytes are not read"),
         "ok"},
    };
    // The last case shows that key order, unknown keys, surrounding white space and bytes after
    // the last file are all accepted.
    for (const auto& c : cases) EXPECT_EQ(unpack_error(c.bundle), c.error) << c.name;
}

TEST_F(RuntimeBundleTest, EmptyManifestCreatesNothing) {
    auto b = raw_bundle("[]", "");
    auto r = unpack_runtime_bundle(data, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, data / "native-tools" / folder_name(b));
    // An empty manifest still yields the folder path, but nothing is created on disk, not even the
    // data folder.
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(RuntimeBundleTest, LinksAnywhereOnTheWayAreRefused) {
    const char* refused = "O diretório do runtime contém um vínculo não permitido.";
    // The data folder itself reached through a link.
    fs::create_directories(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "linked");
    // The data path itself runs through a directory symlink.
    EXPECT_EQ(unpack_runtime_bundle(tmp.path() / "linked" / "data", bundle).error(), refused);
    // The refusal comes before anything is created through the link.
    EXPECT_FALSE(fs::exists(tmp.path() / "real" / "data"));

    // A folder inside the bundle folder pointing elsewhere.
    fs::create_directories(folder);
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", folder / "android-agent");
    EXPECT_EQ(unpack_runtime_bundle(data, bundle).error(), refused);
    // A symlinked subfolder is refused before any file is written through it.
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));

    // The file itself a link.
    fs::remove(folder / "android-agent");
    fs::create_directories(folder / "android-agent");
    fs::create_symlink(tmp.path() / "victim", folder / "android-agent/agent.apk");
    EXPECT_EQ(unpack_runtime_bundle(data, bundle).error(), refused);
    // A symlink at a file path is refused rather than followed, so the target is never created.
    EXPECT_FALSE(fs::exists(tmp.path() / "victim"));
}

// What someone else left at the bundle's paths never makes the unpack write
// outside its folder, nor hang it.
class PlantedPathTest : public RuntimeBundleTest {
protected:
    // Files that the unpack must never change live here, beside the bundle folder.
    fs::path outside = tmp.path() / "outside";
    std::vector<std::pair<fs::path, std::string>> originals;

    void SetUp() override {
        fs::create_directories(outside);
        fs::create_directories(folder);
    }
    // Writes a file outside, sets its mode and records its bytes so they can be checked later; the
    // default mode is the only one expect_outside_untouched accepts.
    fs::path victim(const std::string& name, const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        testing::write_text(outside / name, bytes);
        fs::permissions(outside / name, mode);
        originals.emplace_back(outside / name, bytes);
        return outside / name;
    }
    void expect_outside_untouched() {
        for (const auto& [path, bytes] : originals) {
            EXPECT_EQ(testing::read_text(path), bytes) << path;
            EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
        }
        // No new entry may have appeared outside either.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(originals.size()));
    }
    // The unpack, which must come back. A pipe that holds it holds it for
    // ever, so only a real hang reaches the bound; then the test serves both
    // ends until it lets go, so the test ends either way.
    std::expected<fs::path, std::string> unpack_unblocked(const fs::path& fifo) {
        // Runs the unpack on its own thread so this thread can watch the clock.
        auto run = std::async(std::launch::async, [&] { return unpack_runtime_bundle(data, bundle); });
        if (run.wait_for(testing::hang_bound) == std::future_status::ready) return run.get();
        ADD_FAILURE() << "the unpack blocked on the pipe";
        // Our read end lets a blocked writer through (and spares it SIGPIPE);
        // a write end opened and closed gives a blocked reader its end of file.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // The open is retried because a blocked reader may open the pipe after any one attempt;
        // each open and close pair gives the reader end of file.
        while (run.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        if (reader >= 0) ::close(reader);
        return run.get();
    }
};

TEST_F(PlantedPathTest, PipeAtAFilePathIsReplacedWithoutBlocking) {
    fs::create_directories(folder / "android-agent");
    const fs::path fifo = folder / "android-agent/agent.apk";
    // A named pipe sits where the agent file belongs; opening it for writing in the usual way
    // would block until someone reads.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = unpack_unblocked(fifo);
    ASSERT_TRUE(r) << r.error();
    // The pipe must be replaced by a regular file, not written into.
    ASSERT_TRUE(fs::is_regular_file(fifo));
    EXPECT_EQ(testing::read_text(fifo), files[0].bytes);
}

TEST_F(PlantedPathTest, HardLinkedFilesOutsideKeepTheirBytesAndMode) {
    fs::create_directories(folder / "android-agent");
    fs::create_directories(folder / "iphone-tools");
    // Other bytes under the bundle's name, and the very bytes the bundle
    // holds (whose mode the unpack would otherwise set).
    fs::create_hard_link(victim("other", "not the agent"), folder / "android-agent/agent.apk");
    fs::create_hard_link(victim("same", files[1].bytes), folder / "iphone-tools/lister");
    ASSERT_TRUE(unpack_runtime_bundle(data, bundle));
    expect_outside_untouched();
    EXPECT_EQ(testing::read_text(folder / "android-agent/agent.apk"), files[0].bytes);
    // A link count of 1 shows that the script was replaced by a new inode, even though its bytes
    // already matched.
    EXPECT_EQ(fs::hard_link_count(folder / "iphone-tools/lister"), 1u);
    EXPECT_EQ(fs::status(folder / "iphone-tools/lister").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(folder / "empty"));
}

// A folder on the way traded for a link to the outside while unpacks run:
// however the trades fall against each unpack's steps, nothing outside changes.
TEST_F(PlantedPathTest, ParentSwappedForALinkMidwayWritesNothingOutside) {
    // The first unpack builds the folder, so later runs take the compare-and-rewrite path.
    ASSERT_TRUE(unpack_runtime_bundle(data, bundle));
    // Shares the agent's file name, so a write that followed the swapped link would land on it.
    victim("agent.apk", "outside bytes");
    const fs::path real = folder / "android-agent";
    const fs::path link = folder / "swap";
    fs::create_directory_symlink(outside, link);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::jthread swapper([&] {
        while (!stop) {
            // One atomic exchange, so the name is always one or the other.
            if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    // Counted, not timed: a loaded machine gives fewer of either in a second.
    const auto until = std::chrono::steady_clock::now() + testing::hang_bound;
    int runs = 0;
    // The loop runs until both counts are met: at least 200 unpacks and more than 100 swaps, or
    // the hang bound is reached.
    while ((runs < 200 || swaps <= 100) && std::chrono::steady_clock::now() < until) {
        (void)unpack_runtime_bundle(data, bundle);
        ++runs;
    }
    stop = true;
    swapper.join();
    ASSERT_GT(swaps, 100);
    EXPECT_GE(runs, 200);
    expect_outside_untouched();
}

TEST_F(RuntimeBundleTest, ConcurrentUnpacksShareOneRunAndOneFolder) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // Counts its calls and holds the one running unpack until release, so every caller arrives
    // while it is still in flight.
    RuntimeUnpacker unpacker([&](const fs::path& d) -> std::expected<fs::path, std::string> {
        ++runs;
        while (!release) std::this_thread::yield();
        return unpack_runtime_bundle(d, bundle);
    });
    // Each result starts as an error, so a caller that never wrote its result fails the check.
    std::vector<std::expected<fs::path, std::string>> results(6, std::unexpected(std::string("not run")));
    {
        std::vector<std::jthread> callers;
        for (auto& r : results) callers.emplace_back([&] { r = unpacker.ensure(data); });
        while (runs == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));   // let the others queue up
        release = true;
    }
    EXPECT_EQ(runs, 1);
    for (const auto& r : results) EXPECT_EQ(r.value_or(""), folder);
    EXPECT_EQ(unpacker.folder(), folder);
    // Once a folder is held, ensure returns it without running the function again.
    EXPECT_EQ(unpacker.ensure(data).value_or(""), folder);
    EXPECT_EQ(runs, 1);
}

// A cancel ends the cancelled callers' waits and nothing else: a waiter
// leaves at once, even behind an unpack that hangs (a disk that stops
// answering); the caller whose unpack runs answers once it lands; a caller
// not cancelled gets the folder. The unpack is held until the cancel has
// been seen.
TEST_F(RuntimeBundleTest, ACancelEndsOnlyTheCancelledCallersWait) {
    std::atomic<int> runs{0};
    std::promise<void> entered, cancel_seen;
    auto seen = cancel_seen.get_future().share();
    RuntimeUnpacker unpacker([&](const fs::path& d) -> std::expected<fs::path, std::string> {
        ++runs;
        entered.set_value();
        seen.wait();
        return unpack_runtime_bundle(d, bundle);
    });
    CancelFlag before;
    before.raise();
    // A caller cancelled before it starts must return without calling its function, so this one
    // never runs.
    RuntimeUnpacker idle([&](const fs::path&) -> std::expected<fs::path, std::string> {
        ++runs;
        return folder;
    });
    EXPECT_EQ(idle.ensure(data, before).error(), "Operação cancelada.");
    EXPECT_EQ(runs, 0) << "a cancelled caller starts no unpack";

    CancelFlag unpacking, waiting;
    auto first = std::async(std::launch::async, [&] { return unpacker.ensure(data, unpacking); });
    // Waits until the unpack is inside the function before the other callers arrive.
    ASSERT_EQ(entered.get_future().wait_for(testing::hang_bound), std::future_status::ready);
    auto cancelled = std::async(std::launch::async, [&] { return unpacker.ensure(data, waiting); });
    auto other = std::async(std::launch::async, [&] { return unpacker.ensure(data); });
    unpacking.raise();
    waiting.raise();
    // The cancelled waiter must return while the unpack is still held, showing that it did not
    // wait for it.
    const auto left = cancelled.wait_for(testing::hang_bound);
    cancel_seen.set_value();   // only now may the unpack land
    ASSERT_EQ(left, std::future_status::ready);
    EXPECT_EQ(cancelled.get().error(), "Operação cancelada.");
    // The caller that started the unpack also reports the cancel, although its unpack finished.
    EXPECT_EQ(first.get().error(), "Operação cancelada.");
    // The uncancelled caller still gets the folder, and the result stays held for later calls.
    EXPECT_EQ(other.get().value_or(""), folder);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(unpacker.folder(), folder);
}

TEST_F(RuntimeBundleTest, FailedUnpackIsTriedAgain) {
    int runs = 0;
    RuntimeUnpacker unpacker([&](const fs::path&) -> std::expected<fs::path, std::string> {
        // The first call returns an error, the second throws, and the third succeeds.
        if (++runs == 1) return std::unexpected(std::string("Runtime incompleto."));
        if (runs == 2) throw std::runtime_error("disk gone");
        return fs::path("/x");
    });
    EXPECT_EQ(unpacker.ensure(data).error(), "Runtime incompleto.");
    EXPECT_FALSE(unpacker.folder());
    // A thrown exception is turned into a fixed message, and like an error result it is not kept,
    // so the next call runs again.
    EXPECT_EQ(unpacker.ensure(data).error(), "Falha ao preparar as ferramentas.");
    EXPECT_EQ(unpacker.ensure(data).value(), "/x");
    EXPECT_EQ(runs, 3);
}

// Two unpackers (two processes of the same build, say) writing at once end
// with the same complete folder.
TEST_F(RuntimeBundleTest, TwoUnpacksAtOnceAgree) {
    std::expected<fs::path, std::string> a, b;
    {
        // Two bare unpacks with no unpacker to serialize them write the same folder at once;
        // leaving the scope joins them.
        std::jthread t1([&] { a = unpack_runtime_bundle(data, bundle); });
        std::jthread t2([&] { b = unpack_runtime_bundle(data, bundle); });
    }
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    for (const auto& f : files) EXPECT_EQ(testing::read_text(folder / f.path), f.bytes);
}

TEST(EmbeddedRuntimeBundle, UnpacksCleanly) {
    TempDir tmp;
    // The bundle built into the program must pass every check above.
    auto r = unpack_runtime_bundle(tmp.path(), embedded_runtime_bundle());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->parent_path(), tmp.path() / "native-tools");
}

} // namespace
} // namespace vade
