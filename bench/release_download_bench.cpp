// Downloading a 100 MB release from the fake update service over HTTPS on
// 127.0.0.1: BM_FetchReleasePackage (the store's whole path: the request,
// the digest as the bytes arrive, the file flushed to disk, the folder moved
// into place) against BM_CurlFetch (the curl program fetching the same
// object into a file in the same run, with no digest and no flush) and
// BM_CurlFetchAndFlush (the same, then the file flushed, as the store must).
// Compare bytes_per_second.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "platform/files.h"
#include "platform/process.h"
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
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path path_;
};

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
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        release = ReleaseSigner::valid_release(5);
        release.sha256 = vade::sha256_hex(bytes);
        release.length = bytes.size();
        envelope = signer.envelope(release);
        url = vade::update::release_object_url(service.origin(), release).value();
        service.put_object(std::move(bytes));
    }
};

Fixture& fixture() {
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
    vade::update::ReleaseTransport transport{&*client, f.service.origin()};
    for (auto _ : state) {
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
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release_bytes));
}
BENCHMARK(BM_FetchReleasePackage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void curl_fetch(benchmark::State& state, bool flush) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        fs::path out = dir.path() / "app";
        state.ResumeTiming();
        vade::CaptureRequest run;
        run.program = "/usr/bin/curl";
        run.args = {"-sS", "--fail", "--cacert", f.service.ca_file().string(), "-o", out.string(), f.url};
        run.stdout_cap = run.stderr_cap = 65536;
        run.timeout = std::chrono::seconds(120);
        auto ran = vade::capture_process(run);
        if (!ran || ran->end != vade::RunEnd::exited || ran->code != 0) return state.SkipWithError("curl failed");
        if (flush) {
            // Flushed as the store flushes its own file (nothing written, the length kept).
            std::error_code ec;
            if (fs::file_size(out, ec) != release_bytes) return state.SkipWithError("curl wrote short");
            auto synced = vade::write_at_end_and_flush(out, release_bytes, "");
            if (!synced) return state.SkipWithError("flush failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * release_bytes));
}

void BM_CurlFetch(benchmark::State& state) { curl_fetch(state, false); }
BENCHMARK(BM_CurlFetch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlFetchAndFlush(benchmark::State& state) { curl_fetch(state, true); }
BENCHMARK(BM_CurlFetchAndFlush)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

VADE_BENCH_PAIRS({"BM_FetchReleasePackage", "BM_CurlFetchAndFlush"}, {"BM_FetchReleasePackage", "BM_CurlFetch"})
