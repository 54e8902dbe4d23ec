// Downloading a 100 MB release from the fake update service over HTTPS on
// 127.0.0.1: BM_FetchReleasePackage (the store's whole path: the request,
// the digest as the bytes arrive, the file flushed to disk, the folder moved
// into place) against BM_CurlDigestAndFlush, the least a store must do: the
// curl program fetching the same object to a pipe, the bench taking the
// SHA-256 of the bytes as they arrive while writing them to a file, then
// the file flushed and its folder moved into place and flushed.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "platform/files.h"
#include "support/release_signer.h"
#include "update/release_transport.h"

namespace {

namespace fs = std::filesystem;
using vade::testing::FakeUpdateService;
using vade::testing::ReleaseSigner;

// A fresh folder for one iteration, removed after it.
struct TempDir {
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vade-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path path_;
};

// 100 MiB, 104,857,600 bytes, which is a multiple of 8, so the 8-byte fill steps below end exactly
// at the end of the buffer.
constexpr std::size_t release_bytes = 100 * 1024 * 1024;

struct Fixture {
    FakeUpdateService service;
    ReleaseSigner signer{std::array<std::uint8_t, 32>{7}};
    vade::update::Release release;
    std::string envelope;
    std::string url;

    Fixture() {
        std::string bytes(release_bytes, '\0');
        std::uint64_t x = 88172645463325252ull;
        // Shift-xor steps from a fixed seed give the same bytes on every run, and those bytes do
        // not compress away in transit.
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        release = ReleaseSigner::valid_release(5);
        // The digest and length are set before the envelope is signed, so the envelope covers
        // these exact bytes; the URL is taken before the bytes are moved into the service.
        release.sha256 = vade::sha256_hex(bytes);
        release.length = bytes.size();
        envelope = signer.envelope(release);
        url = vade::update::release_object_url(service.origin(), release).value();
        service.put_object(std::move(bytes));
    }
};

Fixture& fixture() {
    // Built on first use and shared by both cases, so making and hashing the 100 MiB happens
    // before either timed loop.
    static Fixture f;
    return f;
}

void BM_FetchReleasePackage(benchmark::State& state) {
    auto& f = fixture();
    auto client = vade::HttpClient::create({.user_agent = "RuzozIvevUpdate/1",
                                            .connect_timeout = std::chrono::seconds(3),
                                            .total_timeout = std::chrono::milliseconds(0),
                                            .stall_timeout = std::chrono::seconds(120),
                                            .ca_file = f.service.ca_file()});
    if (!client) return state.SkipWithError(client.error().c_str());
    // Holds a pointer to client, which is declared first in the same scope and so outlives it.
    vade::update::ReleaseTransport transport{&*client, f.service.origin()};
    for (auto _ : state) {
        // Making the folder and opening the store are left out of the timing; only the fetch is
        // timed.
        state.PauseTiming();
        TempDir dir;
        auto opened = vade::update::open_store(dir.path() / "installation");
        if (!opened) return state.SkipWithError(opened.error().text.c_str());
        std::optional<vade::update::UpdateStore> store(std::move(*opened));
        store->trust_key = f.signer.trust_key();
        store->policy = ReleaseSigner::policy();
        state.ResumeTiming();
        auto fetched = vade::update::fetch_release_package(*store, f.envelope, f.release, std::nullopt, &transport);
        if (!fetched) return state.SkipWithError(fetched.error().text.c_str());
        state.PauseTiming();
        // Destroys the store while timing is paused. The folder's removal at the end of the
        // iteration is still timed, as it is in BM_CurlDigestAndFlush.
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release_bytes));
}
BENCHMARK(BM_FetchReleasePackage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The curl program writing the object to the returned descriptor; its pid in `pid`.
int start_curl(const Fixture& f, pid_t& pid) {
    int pipe_fds[2];
    // With O_CLOEXEC neither end leaks into curl; the dup2 to descriptor 1 gives curl the write
    // end without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Curl's stdin is /dev/null and its stdout is the pipe's write end.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const std::string ca = f.service.ca_file().string();
    // --fail makes an HTTP error a non-zero exit, which is checked after waitpid; -sS silences
    // progress but keeps error text.
    const char* argv[] = {"curl", "-sS", "--fail", "--cacert", ca.c_str(), f.url.c_str(), nullptr};
    // posix_spawn returns an error number instead of setting errno.
    const int spawned = ::posix_spawn(&pid, "/usr/bin/curl", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    return pipe_fds[0];
}

void BM_CurlDigestAndFlush(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const fs::path staging = dir.path() / "staging", final_dir = dir.path() / "version";
        fs::create_directory(staging);
        state.ResumeTiming();
        pid_t pid = 0;
        const int in = start_curl(f, pid);
        // O_EXCL requires a new file, which the fresh staging folder provides.
        const int out = ::open((staging / "app").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (in < 0 || out < 0) return state.SkipWithError("cannot start curl or make the file");
        EVP_MD_CTX* sha = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
        std::size_t total = 0;
        bool written = true;
        // Reads until end-of-file. Each chunk goes into the digest and the file as it arrives, and
        // any short or failed write clears written.
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
            EVP_DigestUpdate(sha, buffer.data(), static_cast<std::size_t>(n));
            written &= ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
            total += static_cast<std::size_t>(n);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_size = 0;
        EVP_DigestFinal_ex(sha, digest, &digest_size);
        EVP_MD_CTX_free(sha);
        ::close(in);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The fsync is the "flushed to disk" step; it must come before close.
        written &= ::fsync(out) == 0;
        ::close(out);
        // All four checks must pass: every write succeeded, exactly release_bytes arrived, and
        // curl exited normally with status 0.
        if (!written || total != release_bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("curl failed");
        // Checked against the digest the fixture computed with sha256_hex over the same bytes.
        if (vade::to_hex(std::span<const std::uint8_t>(digest, digest_size)) != f.release.sha256)
            return state.SkipWithError("digest differs");
        // Moves staging to version and flushes, standing for the store's move into place.
        if (!vade::rename_and_flush(staging, final_dir)) return state.SkipWithError("move failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release_bytes));
}
BENCHMARK(BM_CurlDigestAndFlush)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

// A single pair: the store's whole download path over the least a store must do.
VADE_BENCH_PAIRS({"BM_FetchReleasePackage", "BM_CurlDigestAndFlush"})
