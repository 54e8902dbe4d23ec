/*
 * Checks how a launcher is matched to signed releases. A receipt is a signed release envelope
 * whose sha256 and length describe one launcher's bytes. find_launcher_receipt looks first at the
 * bootstrap receipt in the install folder and then at receipts/<sha256>.json.
 * check_launcher_receipt uses the receipt to call the launcher current, stale or refused against
 * the committed release. The same file also covers the launcher length limits, parsing of the
 * installer's location record, the helper check and file replacement. Everything lives under one
 * temporary folder.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/fake_tools.h"
#include "support/release_signer.h"
#include "update/launcher_receipt.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// An installation folder with a launcher, a receipts folder beside the store.
class ReceiptTest : public ::testing::Test {
protected:
    // Install and receipts folders hang off dir_, with receipts beside the store under "updates".
    fs::path install() const { return dir_.path() / "install"; }
    fs::path launcher() const { return install() / launcher_file_name; }
    fs::path receipts() const { return dir_.path() / "updates" / receipts_folder_name; }

    // Hash and length come from the given bytes, so the release truly describes them.
    Release release_of(std::string_view bytes, std::uint64_t sequence, std::string version) const {
        Release r = ReleaseSigner::valid_release(sequence);
        r.sha256 = sha256_hex(bytes);
        r.length = bytes.size();
        r.version = std::move(version);
        return r;
    }
    // Named by the release's hash, so receipts for the same bytes replace each other.
    void file_receipt(const Release& r) { write_text(receipts() / (r.sha256 + ".json"), signer_.envelope(r)); }
    void bootstrap(const Release& r) { write_text(install() / bootstrap_receipt_name, signer_.envelope(r)); }

    UpdateResult<LauncherCheck> check(const Release& committed) {
        return check_launcher_receipt(committed, launcher(), receipts(), signer_.trust_key(), ReleaseSigner::policy());
    }
    std::optional<Release> found() {
        auto bytes = find_launcher_receipt(launcher(), receipts(), signer_.trust_key(), ReleaseSigner::policy());
        if (!bytes) return std::nullopt;
        // The returned bytes are verified again with the same key and policy, so tests compare
        // whole Release values.
        return verify_signed_release(*bytes, signer_.trust_key(), std::nullopt, ReleaseSigner::policy()).value();
    }

    TempDir dir_;
    ReleaseSigner signer_;
    std::string launcher_bytes_ = "launcher 1.2.0";
};

TEST_F(ReceiptTest, TheBootstrapFileDecidesThenTheReceiptsFolder) {
    write_text(launcher(), launcher_bytes_);
    // A launcher with no receipt anywhere gives nothing.
    EXPECT_EQ(found(), std::nullopt);

    Release mine = release_of(launcher_bytes_, 4, "1.2.0");
    file_receipt(mine);
    EXPECT_EQ(found(), mine);

    Release installed = mine;
    installed.sequence = 3;
    bootstrap(installed);
    // A matching bootstrap wins over the receipts folder even with a lower sequence, 3 against 4.
    EXPECT_EQ(found(), installed);

    // A bootstrap about another executable is passed over; an expired receipt still counts.
    bootstrap(release_of("another launcher", 9, "9.0.0"));
    Release expired = mine;
    expired.issued_at = 1'000'000'000;
    // Issued at 1000000000 and expired 60 seconds later, yet still found: receipts are matched
    // without an expiry check.
    expired.expires_at = expired.issued_at + 60;
    file_receipt(expired);
    EXPECT_EQ(found(), expired);

    // Signed by someone else: no receipt.
    ReleaseSigner stranger;
    // Same file name and same release, but the signature does not match the trusted key.
    write_text(receipts() / (mine.sha256 + ".json"), stranger.envelope(mine));
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(ReceiptTest, ALauncherIsCurrentStaleOrRefusedAgainstTheCommittedRelease) {
    write_text(launcher(), launcher_bytes_);
    Release committed = release_of("committed app", 5, "1.2.0");

    // Byte-identical to the committed release: current with no receipt anywhere.
    Release same = release_of(launcher_bytes_, 5, "1.2.0");
    // The launcher's hash equals the release's, so it is current without any receipt being read.
    auto identical = check(same);
    ASSERT_TRUE(identical) << identical.error().text;
    EXPECT_TRUE(identical->current);

    auto unknown = check(committed);
    ASSERT_TRUE(unknown) << unknown.error().text;
    EXPECT_FALSE(unknown->current);
    // Without a receipt, a differing launcher is reported stale by its own hash.
    EXPECT_EQ(unknown->stale_hash, sha256_hex(launcher_bytes_));

    struct Case {
        std::uint64_t sequence;
        const char* version;
        bool stale; // else refused
    };
    // Against committed 5 with version 1.2.0: a receipt below sequence 5 whose version is not
    // above 1.2.0 is stale. Sequence 5 or more, or version 1.3.0, means the launcher is not older,
    // and replacing it would be refused as a downgrade.
    const Case cases[] = {
        {4, "1.2.0", true},  {4, "1.1.9", true},  {1, "0.9.0", true},
        {5, "1.2.0", false}, {6, "1.2.0", false}, {4, "1.3.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sequence) + " " + c.version);
        // Each case overwrites the same receipt file, since the launcher bytes and so the hash
        // never change.
        file_receipt(release_of(launcher_bytes_, c.sequence, c.version));
        auto result = check(committed);
        if (c.stale) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_FALSE(result->current);
            EXPECT_EQ(result->stale_hash, sha256_hex(launcher_bytes_));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, launcher_downgrade_text);
        }
    }
}

TEST_F(ReceiptTest, ALauncherOfNoBytesOrTooManyHasNoValidLength) {
    write_text(launcher(), "");
    auto empty = hash_launcher(launcher());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, invalid_launcher_length_text);
    // Sparse: the size costs no disk.
    fs::resize_file(launcher(), max_release_length + 1);
    auto huge = hash_launcher(launcher());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text, invalid_launcher_length_text);
    fs::remove(launcher());
    // The link is made before its target exists, then the target is written so it is readable. The
    // launcher is still refused for being a link.
    fs::create_symlink(dir_.path() / "elsewhere", launcher());
    write_text(dir_.path() / "elsewhere", "x");
    EXPECT_EQ(hash_launcher(launcher()).error().text, linked_path_text);
}

class FakeInstallLocation final : public InstallLocationSource {
public:
    // Returns the raw text unchanged, so each case feeds install_location exact bytes.
    explicit FakeInstallLocation(std::string raw) : raw_(std::move(raw)) {}
    UpdateResult<std::string> raw_install_location() const override { return raw_; }

private:
    std::string raw_;
};

TEST_F(ReceiptTest, TheInstallLocationIsAnAbsoluteFolderHoldingLauncherAndUninstaller) {
    write_text(launcher(), launcher_bytes_);
    write_text(install() / uninstaller_file_name, "uninstaller");
    const std::string folder = install().string();
    struct Case {
        std::string raw;
        const char* error; // nullptr: accepted
    };
    // Accepted: an absolute folder ending in one NUL, quoted or not. Refused: no NUL or empty, a
    // relative folder, text after the NUL, and a folder that does not exist.
    const Case cases[] = {
        {folder + std::string(1, '\0'), nullptr},
        {"\"" + folder + "\"" + std::string(1, '\0'), nullptr},
        {folder, unterminated_install_location_text},
        {"", unterminated_install_location_text},
        {"install" + std::string(1, '\0'), invalid_install_location_text},
        {folder + std::string(1, '\0') + "x" + std::string(1, '\0'), invalid_install_location_text},
        {(dir_.path() / "nowhere").string() + std::string(1, '\0'), installation_unavailable_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto paths = install_location(FakeInstallLocation(c.raw));
        if (!c.error) {
            ASSERT_TRUE(paths) << paths.error().text;
            EXPECT_EQ(paths->launcher, launcher());
            EXPECT_EQ(paths->uninstaller, install() / uninstaller_file_name);
        } else {
            ASSERT_FALSE(paths);
            EXPECT_EQ(paths.error().text, c.error);
        }
    }
    fs::remove(install() / uninstaller_file_name);
    // A folder missing its uninstaller counts as unavailable, the same as a folder that does not
    // exist.
    EXPECT_EQ(install_location(FakeInstallLocation(folder + std::string(1, '\0'))).error().text,
              installation_unavailable_text);

    // The installer's record on this platform is a small file of the same bytes.
    write_text(dir_.path() / "install-location", folder + std::string(1, '\0'));
    write_text(install() / uninstaller_file_name, "uninstaller");
    EXPECT_TRUE(install_location(InstallLocationFile(dir_.path() / "install-location")));
}

TEST_F(ReceiptTest, OnlyTheCommittedReleasesOwnExecutableIsTheHelper) {
    auto store = open_store(dir_.path() / "updates" / "installation");
    ASSERT_TRUE(store) << store.error().text;
    store->policy = ReleaseSigner::policy();
    // A fresh store with no current release has no helper.
    EXPECT_EQ(check_helper_release(*store, signer_.trust_key(), launcher()).error().text, no_committed_release_text);

    Release committed = release_of("committed app", 5, "1.2.0");
    // The callback writes the executable into the staging folder, so the release folder holds
    // exactly those bytes.
    ASSERT_TRUE(stage_release(*store, signer_.envelope(committed), committed, [](const fs::path& folder) {
        write_text(folder / executable_name, "committed app");
        return UpdateResult<void>{};
    }));
    store->state.current = committed;
    fs::path stored = *release_directory(store->root, committed) / executable_name;
    auto helper = check_helper_release(*store, signer_.trust_key(), stored);
    ASSERT_TRUE(helper) << helper.error().text;
    EXPECT_EQ(helper->release, committed);
    EXPECT_EQ(helper->executable, stored);

    fs::path copy = dir_.path() / "copy" / executable_name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(stored, copy);
    // A byte-identical copy outside the release folder is refused, so where the executable sits
    // decides, not its content.
    EXPECT_EQ(check_helper_release(*store, signer_.trust_key(), copy).error().text, helper_not_committed_text);
}

TEST_F(ReceiptTest, ReplacingAFileMovesItOverTheOldOneWhole) {
    write_text(launcher(), "old");
    write_text(install() / ".new", "new");
    ASSERT_TRUE(replace_file(install() / ".new", launcher()));
    EXPECT_EQ(read_text(launcher()), "new");
    // The source name is gone after the move, so nothing is left beside the launcher.
    EXPECT_FALSE(fs::exists(install() / ".new"));
}

} // namespace
} // namespace vade::update
