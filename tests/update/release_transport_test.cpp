/*
 * Tests fetch_release_package, which puts a signed release's executable and envelope into an
 * update store, either by copying a local file or by downloading from a fake HTTPS update service
 * through ReleaseTransport. The fixture opens a store in a temporary directory, trusts a test
 * signer's key, records every progress report, and signs a release whose digest and length match a
 * generated program. It also has the shared fake service serve that program. Each test calls fetch
 * and then checks one of two outcomes. Either a complete release is stored with an owner-only
 * executable and an empty staging folder, or no release folder exists and staging is still empty;
 * the test also checks the requests the service received.
 */
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "fakes/fake_update_service.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/release_signer.h"
#include "support/shared_update_service.h"
#include "update/release_transport.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeUpdateService;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

using Report = std::tuple<std::string, std::uint64_t, std::uint64_t>;

// Several download pieces long, every byte position distinct enough that a
// changed byte shows in the digest.
std::string program_bytes() {
    // The value 200,000 spans several download pieces. Without the i / 251 term, each byte would
    // depend only on i mod 256 and the pattern would repeat every 256 bytes. For example, i = 0
    // gives 0, and i = 256 gives (33536 + 1) & 0xff = 1 instead of 0.
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

class TransportTest : public testing::SharedUpdateService {
protected:
    // The order matters here. The release's digest and length are taken from program_ before the
    // envelope is signed, so the envelope describes exactly the served bytes. The client is given
    // the service's CA file, so TLS to the fake service verifies.
    void SetUp() override {
        auto store = open_store(dir_.path() / "installation");
        ASSERT_TRUE(store) << store.error().text;
        store_ = std::move(*store);
        store_.trust_key = signer_.trust_key();
        store_.policy = ReleaseSigner::policy();
        // Every phase report from the store lands in reports_ as (phase, done, total), which the
        // tests compare exactly.
        store_.progress = [this](std::string_view phase, std::uint64_t done, std::uint64_t total) {
            reports_.emplace_back(std::string(phase), done, total);
        };
        release_ = ReleaseSigner::valid_release(5);
        release_.sha256 = sha256_hex(program_);
        release_.length = program_.size();
        envelope_ = signer_.envelope(release_);
        service_.put_object(program_);
        auto client = HttpClient::create({.user_agent = "RuzozIvevUpdate/1", .ca_file = service_.ca_file()});
        ASSERT_TRUE(client) << client.error();
        client_.emplace(std::move(*client));
        // transport_ keeps the address of the HttpClient held in client_, so client_ must stay in
        // place for as long as transport_ is used.
        transport_ = ReleaseTransport{&*client_, service_.origin()};
    }

    // Passing with_transport = false hands a null transport, which leaves only the local-file path
    // open to the fetch.
    UpdateResult<void> fetch(const std::optional<fs::path>& local, bool with_transport = true) {
        return fetch_release_package(store_, envelope_, release_, local, with_transport ? &transport_ : nullptr);
    }

    fs::path release_dir() const { return *release_directory(store_.root, release_); }

    // fs::is_empty throws if the staging folder is absent, so this check also requires that the
    // folder exists.
    void expect_nothing_stored() {
        EXPECT_FALSE(fs::exists(release_dir()));
        EXPECT_TRUE(fs::is_empty(store_.root / staging_name));
    }

    void expect_stored() {
        EXPECT_EQ(read_text(release_dir() / executable_name), program_);
        EXPECT_EQ(read_text(release_dir() / release_file_name), envelope_);
        // Masking with perms::all compares only the permission bits: the executable must be 0700,
        // readable, writable and runnable by its owner alone.
        EXPECT_EQ(fs::status(release_dir() / executable_name).permissions() & fs::perms::all,
                  static_cast<fs::perms>(0700));
        EXPECT_TRUE(fs::is_empty(store_.root / staging_name));
    }

    TempDir dir_;
    ReleaseSigner signer_;
    std::optional<HttpClient> client_;
    ReleaseTransport transport_;
    UpdateStore store_;
    std::string program_ = program_bytes();
    Release release_;
    std::string envelope_;
    std::vector<Report> reports_;
};

// An identical local file yields a single "verifying" report with zero counts, and the service
// sees no request at all.
TEST_F(TransportTest, ALocalFileThatIsTheReleaseIsCopiedWithoutARequest) {
    fs::path local = dir_.path() / "launcher";
    write_text(local, program_);
    auto fetched = fetch(local);
    ASSERT_TRUE(fetched) << fetched.error().text;
    expect_stored();
    EXPECT_EQ(reports_, (std::vector<Report>{{"verifying", 0, 0}}));
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(TransportTest, AnotherLocalFileNeedsTheServiceAndFailsWithoutIt) {
    fs::path local = dir_.path() / "launcher";
    // Dropping the first byte and appending '!' keeps the length at 200,000 while changing the
    // digest, so only the content can reveal the mismatch. Without a transport the fetch is
    // refused with installer_mismatch_text; with one, the object is downloaded.
    write_text(local, program_.substr(1) + "!");
    auto refused = fetch(local, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, installer_mismatch_text);
    expect_nothing_stored();

    auto fetched = fetch(local);
    ASSERT_TRUE(fetched) << fetched.error().text;
    expect_stored();
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, FakeUpdateService::object_path(release_.sha256));
    EXPECT_EQ(requests[0].header("user-agent"), "RuzozIvevUpdate/1");
}

// Progress must run from 0 to the signed length, rising strictly each time and never by more than
// download_chunk_bytes. Three reports is the least a multi-piece download of these bytes can
// produce.
TEST_F(TransportTest, ADownloadReportsEachPieceFromNothingToTheSignedLength) {
    auto fetched = fetch(std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().text;
    expect_stored();
    ASSERT_GE(reports_.size(), 3u);
    EXPECT_EQ(reports_.front(), Report("downloading", 0, release_.length));
    EXPECT_EQ(reports_.back(), Report("downloading", release_.length, release_.length));
    for (std::size_t i = 1; i < reports_.size(); ++i) {
        EXPECT_GT(std::get<1>(reports_[i]), std::get<1>(reports_[i - 1]));
        EXPECT_LE(std::get<1>(reports_[i]) - std::get<1>(reports_[i - 1]), download_chunk_bytes);
    }
}

// A reply from the service that must never become a stored release.
struct BadReply {
    const char* name;
    FakeReply reply;
    const char* error; // the text, or nullptr for an I/O error
};

// A chunked reply carries no declared length, which is what the "undeclared" cases below rely on.
FakeReply object_reply(int status, std::string body, bool chunked = false) {
    FakeReply r;
    r.status = status;
    r.content_type = "application/octet-stream";
    r.body = std::move(body);
    r.chunked = chunked;
    return r;
}

// Each reply must fail with its listed error, and none may leave a release or staging residue. The
// changed case flips the low bit of byte 100,000, so the length is unchanged and only the digest
// differs. The cut reply stops after 70,000 of 200,000 bytes and must surface as an I/O error. A
// declared length one short is caught as a length mismatch. Undeclared extra bytes, whether one or
// 300,000, are reported as too long. An undeclared body one byte short is only caught by the
// integrity check.
TEST_F(TransportTest, ABadReplyLeavesNoReleaseAndNoStagingFolder) {
    std::string changed = program_;
    changed[100'000] ^= 1;
    FakeReply short_declared = object_reply(200, program_.substr(0, program_.size() - 1));
    FakeReply cut = object_reply(200, program_);
    cut.cut_after = 70'000;
    const BadReply cases[] = {
        {"not found", object_reply(404, ""), service_unavailable_text},
        {"server error", object_reply(500, program_), service_unavailable_text},
        {"declared one byte short", short_declared, package_length_mismatch_text},
        {"one byte too many, undeclared", object_reply(200, program_ + "x", true), package_too_long_text},
        {"far too many, undeclared", object_reply(200, program_ + std::string(300'000, 'x'), true), package_too_long_text},
        {"one byte short, undeclared", object_reply(200, program_.substr(1), true), package_integrity_text},
        {"one changed byte", object_reply(200, changed), package_integrity_text},
        {"cut mid-body", cut, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs its own reply for the release's digest before fetching.
        service_.push_object(release_.sha256, c.reply);
        auto fetched = fetch(std::nullopt);
        ASSERT_FALSE(fetched);
        if (c.error) {
            EXPECT_EQ(fetched.error().kind, UpdateError::Kind::message) << fetched.error().text;
            EXPECT_EQ(fetched.error().text, c.error);
        } else {
            EXPECT_EQ(fetched.error().kind, UpdateError::Kind::io) << fetched.error().text;
        }
        expect_nothing_stored();
    }
}

// The only entries of the store's staging folder.
std::vector<fs::path> staged_folders(const fs::path& root) {
    std::vector<fs::path> found;
    // Throws if the staging folder is missing, so callers also assert that it exists.
    for (const auto& e : fs::directory_iterator(root / staging_name)) found.push_back(e.path());
    return found;
}

// A workbench killed while it downloads (a process of its own, held by the
// service after the first piece) leaves part of the release in its staging
// folder. Its folder stays while it holds the store; the next opening of
// the store removes it, and a good update then leaves nothing in staging.
TEST_F(TransportTest, ADownloadKilledMidWayIsClearedByTheNextOpening) {
    // The root is copied first because store_ is replaced on the next line.
    const fs::path root = store_.root;
    store_ = UpdateStore{};   // the probe is the store's only opener
    const fs::path envelope_file = dir_.path() / "envelope";
    write_text(envelope_file, envelope_);
    // These are positional arguments for the probe program: store root, origin, CA file, envelope
    // file, sequence, digest and length.
    const std::vector<std::string> args{root.string(), service_.origin(), service_.ca_file().string(),
                                        envelope_file.string(), std::to_string(release_.sequence), release_.sha256,
                                        std::to_string(release_.length)};
    fs::path left_before;
    // There are two runs so that the second child's opening of the store can be seen removing the
    // first run's leftover folder. That shows as exactly one folder that differs from left_before.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The first piece goes out; the rest waits for the service's end.
        FakeReply held = object_reply(200, program_, true);
        // The delay holds every piece after the first long past the two-minute wait, so the child
        // is always killed mid-download.
        held.chunk_delay = std::chrono::minutes(30);
        service_.push_object(release_.sha256, held);
        auto child = ChildProcess::spawn(VADE_DOWNLOAD_PROBE, args);
        ASSERT_TRUE(child);
        std::string seen;
        // The probe's "written " line is taken to mean that a first piece is on disk, which the
        // partial-size checks below then confirm.
        ASSERT_TRUE(testing::wait_for_line(child->stdout_fd(), seen, "written ", std::chrono::minutes(2))) << seen;

        // Owned by the download in progress: no one else opens the store.
        auto second = open_store(root);
        // While the child holds the store, a second open must fail with an I/O error rather than
        // wait.
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, UpdateError::Kind::io) << second.error().text;
        auto folders = staged_folders(root);
        ASSERT_EQ(folders.size(), 1u) << "the previous run's folder went with this run's opening";
        EXPECT_NE(folders[0], left_before);
        // The part must be strictly between empty and complete: here, more than 0 and fewer than
        // 200,000 bytes.
        const auto part = fs::file_size(folders[0] / executable_name);
        EXPECT_GT(part, 0u);
        EXPECT_LT(part, program_.size());

        // Killing the whole process group leaves the child no chance to clean up. wait() then
        // reaps it before the part file is inspected.
        child->kill_group();
        ASSERT_TRUE(child->wait());
        EXPECT_TRUE(fs::exists(folders[0] / executable_name)) << "the kill left the part behind";
        left_before = folders[0];
    }

    // A freshly opened store starts without the trust key and policy, so both are set again before
    // the final fetch. The opening itself must already have emptied staging.
    auto store = open_store(root);
    ASSERT_TRUE(store) << store.error().text;
    store_ = std::move(*store);
    store_.trust_key = signer_.trust_key();
    store_.policy = ReleaseSigner::policy();
    EXPECT_TRUE(staged_folders(root).empty());
    auto fetched = fetch(std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().text;
    expect_stored();
}

TEST_F(TransportTest, AnUnreachableServiceIsAnHttpError) {
    // Port 1 on loopback is used as an address with nothing answering, and the failure must be
    // classed as http rather than io.
    transport_.origin = "https://127.0.0.1:1/";
    auto fetched = fetch(std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind, UpdateError::Kind::http);
    expect_nothing_stored();
}

TEST_F(TransportTest, TheObjectAddressIsTheOriginsV1ObjectsPath) {
    // The URL is the origin, which keeps its trailing slash, followed by v1/objects/, the
    // lower-case digest, and /app.exe.
    EXPECT_EQ(release_object_url("https://updates.test/", release_).value(),
              "https://updates.test/v1/objects/" + release_.sha256 + "/app.exe");
    Release upper = release_;
    // Only the first digest character is made upper case. Both this and a zero length are refused
    // as an invalid identity before any request, as the empty request list confirms.
    upper.sha256 = "A" + release_.sha256.substr(1);
    Release empty = release_;
    empty.length = 0;
    for (const Release& bad : {upper, empty}) {
        auto refused = fetch_release_executable(dir_.path(), std::nullopt, bad, &transport_, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, invalid_package_identity_text);
    }
    EXPECT_TRUE(service_.requests().empty());
}

} // namespace
} // namespace vade::update
