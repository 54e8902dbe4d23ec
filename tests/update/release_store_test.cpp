/*
 * Tests the release store: an absolute, link-free root guarded by an exclusive update lock, a
 * journal whose last good checksummed JSON line is the state, and per-release folders under
 * versions/ filled through a staging folder. StoreTest opens stores in a temporary folder, and
 * StagedReleaseTest adds a signer and one release staged at setup. The cases cover reopening, lock
 * contention, torn and corrupt lines, bounds on failed releases and journal size, permissions,
 * identity checks on installed files, small-file caps, and a writer killed in a forked child.
 */
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/fake_tools.h"
#include "support/release_signer.h"
#include "update/release_store.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseSigner;
using testing::TempDir;
using testing::read_text;
using testing::write_text;
using Kind = UpdateError::Kind;

Release release_numbered(std::uint64_t sequence) { return ReleaseSigner::valid_release(sequence); }

State state_with_seen(std::uint64_t sequence) {
    State s;
    s.seen = release_numbered(sequence);
    return s;
}

void expect_message(const UpdateError& e, const char* text) {
    EXPECT_EQ(e.kind, Kind::message) << e.text;
    EXPECT_EQ(e.text, text);
}

class StoreTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "installation"; }
    fs::path journal() const { return root() / journal_name; }

    // The returned store keeps the lock until it is destroyed or replaced.
    UpdateStore open() {
        auto store = open_store(root());
        if (!store) ADD_FAILURE() << store.error().text;
        return std::move(*store);
    }

    // Commits states seen=1..count through a store that is then closed.
    void commit_seen(std::uint64_t count) {
        // Each commit appends one line, so afterwards line k holds seen=k and the journal has
        // count lines.
        auto store = open();
        for (std::uint64_t i = 1; i <= count; ++i) {
            store.state = state_with_seen(i);
            ASSERT_TRUE(commit_journal(store));
        }
    }

    TempDir dir_;
};

TEST_F(StoreTest, OpensEmptyAndKeepsWhatWasCommitted) {
    {
        auto store = open();
        // A fresh root opens with an empty state, no good bytes, and a lock file created.
        EXPECT_EQ(store.state, State{});
        EXPECT_EQ(store.good_length, 0u);
        EXPECT_TRUE(fs::exists(root() / update_lock_name));
        store.state.current = release_numbered(3);
        store.state.failed = {1, 2};
        ASSERT_TRUE(commit_journal(store));
        // good_length counts the bytes of complete lines, which after a commit is the whole file.
        EXPECT_EQ(store.good_length, fs::file_size(journal()));
    }
    auto store = open();
    EXPECT_EQ(store.state.current, release_numbered(3));
    EXPECT_EQ(store.state.failed, (std::vector<std::uint64_t>{1, 2}));
    // The line is the compact record with its checksum.
    std::string compact = compact_state_json(store.state);
    EXPECT_EQ(read_text(journal()),
              "{\"state\":" + compact + ",\"checksum\":\"" + sha256_hex(compact) + "\"}\n");
    EXPECT_TRUE(compact.starts_with("{\"current\":{\"protocol\":1,\"product\":")) << compact;
}

TEST_F(StoreTest, RefusesARelativeRootAndLinksAnywhereOnThePath) {
    // A relative root is refused before anything is created. A link anywhere on the path, even the
    // last part, is refused without creating the folder through it.
    expect_message(open_store("relative/installation").error(), root_not_absolute_text);

    fs::create_directories(dir_.path() / "real");
    fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "linked");
    expect_message(open_store(dir_.path() / "linked" / "installation").error(), linked_path_text);
    expect_message(open_store(dir_.path() / "linked").error(), linked_path_text);
    EXPECT_FALSE(fs::exists(dir_.path() / "real" / "installation"));

    { auto store = open(); }
    // A journal that is itself a link is refused by open, load and commit alike. Commit does not
    // create the link's target.
    fs::create_symlink(dir_.path() / "elsewhere.jsonl", journal());
    expect_message(open_store(root()).error(), linked_path_text);
    expect_message(load_journal(root()).error(), linked_path_text);
    fs::remove(journal());

    auto store = open();
    fs::create_symlink(dir_.path() / "elsewhere.jsonl", journal());
    expect_message(commit_journal(store).error(), linked_path_text);
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.jsonl"));
    fs::remove(journal());

    fs::create_directory_symlink(dir_.path() / "real", root() / versions_name);
    expect_message(release_directory(root(), release_numbered(4)).error(), linked_path_text);
}

TEST_F(StoreTest, ASecondOpenerFailsAtOnce) {
    auto first = open();
    // A second opener fails at once with would_block instead of waiting, yet load_journal still
    // reads without the lock.
    auto second = open_store(root());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, Kind::io);
    EXPECT_EQ(second.error().io_kind, UpdateError::IoKind::would_block);
    // The journal can still be read without the lock.
    EXPECT_TRUE(load_journal(root()));
    // Replacing the first store with an empty one releases its lock.
    first = UpdateStore{};
    EXPECT_TRUE(open_store(root()));
}

TEST_F(StoreTest, ARunningApplicationKeepsTheStoreClosed) {
    { auto store = open(); }
    // While the running-application lock is held, open fails with would_block. Success once that
    // lock is dropped shows that open released the update lock it had taken.
    auto running = lock_file_exclusive_for_update(root() / running_lock_name);
    ASSERT_TRUE(running);
    auto store = open_store(root());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().io_kind, UpdateError::IoKind::would_block);
    // ...and the update lock it took on the way is released again.
    *running = LockedFile{};
    EXPECT_TRUE(open_store(root()));
}

TEST_F(StoreTest, ATornLastLineIsDroppedAndOverwritten) {
    commit_seen(3);
    std::string whole = read_text(journal());
    // The offset just past the second line end; cuts one byte in, 100 bytes in, and one byte short
    // of the end all fall inside the third line.
    auto two_lines = whole.find('\n', whole.find('\n') + 1) + 1;
    // Every cut inside the last line keeps the first two lines and only them.
    for (std::size_t cut : {two_lines + 1, two_lines + 100, whole.size() - 1}) {
        fs::resize_file(journal(), cut);
        auto loaded = load_journal(root());
        ASSERT_TRUE(loaded) << cut;
        EXPECT_EQ(loaded->state, state_with_seen(2));
        EXPECT_EQ(loaded->good_length, two_lines);
    }
    auto store = open();
    store.state = state_with_seen(9);
    ASSERT_TRUE(commit_journal(store));
    std::string now = read_text(journal());
    EXPECT_EQ(now.substr(0, two_lines), whole.substr(0, two_lines));
    // The next commit writes from good_length, so the torn bytes are overwritten rather than kept.
    EXPECT_EQ(now.substr(two_lines), journal_line(state_with_seen(9)));
}

TEST_F(StoreTest, ABadCompleteLineKeepsTheStoreClosed) {
    commit_seen(2);
    std::string good = read_text(journal());
    std::string first = good.substr(0, good.find('\n') + 1);

    auto with_last_line = [&](std::string line) { write_text(journal(), first + line); };
    std::string line = journal_line(state_with_seen(7));

    struct Bad {
        const char* name;
        std::string text;
        std::optional<const char*> message; // else a JSON error
    };
    std::string edited = line;
    // Changes one digit of a stored value, so the recorded checksum no longer matches.
    edited.replace(edited.find("\"length\":1000"), 13, "\"length\":1001");
    std::string upper = line;
    // 12 is the length of "checksum":" with its quotes; the 64 hex digits after it are
    // upper-cased, which is refused even though they name the same hash.
    auto sum = upper.find("\"checksum\":\"") + 12;
    for (std::size_t i = sum; i < sum + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    State many;
    // One more than the 32 failed releases the store allows.
    for (std::uint64_t i = 1; i <= 33; ++i) many.failed.push_back(i);
    // Has a valid checksum but no failed member, which is a JSON error rather than a default.
    std::string no_failed = R"({"state":{"current":null},"checksum":")" + sha256_hex(R"({"current":null})") + "\"}\n";
    const Bad bad[] = {
        {"edited value", edited, corrupt_journal_text},
        {"upper-case checksum", upper, corrupt_journal_text},
        {"33 failed", journal_line(many), corrupt_journal_text},
        {"empty line", "\n", std::nullopt},
        {"missing failed", no_failed, std::nullopt},
        {"unknown member", line.substr(0, line.size() - 2) + ",\"x\":1}\n", std::nullopt},
        {"unknown state member", std::string(line).insert(10, "\"later\":null,"), std::nullopt},
    };
    for (const auto& b : bad) {
        with_last_line(b.text);
        auto loaded = load_journal(root());
        ASSERT_FALSE(loaded) << b.name;
        if (b.message) {
            expect_message(loaded.error(), *b.message);
        } else {
            EXPECT_EQ(loaded.error().kind, Kind::json) << b.name << ": " << loaded.error().text;
        }
        // Opening refuses with the same text that loading reports.
        auto store = open_store(root());
        ASSERT_FALSE(store) << b.name;
        EXPECT_EQ(store.error().text, loaded.error().text);
    }
    // Spacing does not change the state the checksum is taken over.
    std::string spaced = line;
    // Added spaces still load, because the checksum is taken over the compact form of the state.
    spaced.insert(spaced.find(",\"checksum\""), "  ");
    spaced.insert(1, " ");
    with_last_line(spaced);
    auto loaded = load_journal(root());
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->state, state_with_seen(7));
}

TEST_F(StoreTest, FailedReleasesAreBounded) {
    auto store = open();
    // The list keeps up to 32 entries; a sequence already listed is not added again but still
    // commits, and a new one past the bound drops the oldest.
    for (std::uint64_t i = 1; i <= 32; ++i) ASSERT_TRUE(record_failed_release(store, i));
    ASSERT_TRUE(record_failed_release(store, 5)); // already listed: only a commit
    EXPECT_EQ(store.state.failed.size(), 32u);
    EXPECT_EQ(store.state.failed.front(), 1u);
    ASSERT_TRUE(record_failed_release(store, 100)); // the oldest makes room
    EXPECT_EQ(store.state.failed.front(), 2u);
    EXPECT_EQ(store.state.failed.back(), 100u);
    EXPECT_EQ(load_journal(root())->state.failed, store.state.failed);

    auto size = fs::file_size(journal());
    // A list pushed past the bound directly makes commit fail without writing.
    store.state.failed.push_back(101);
    expect_message(commit_journal(store).error(), too_many_failed_text);
    EXPECT_EQ(fs::file_size(journal()), size);
}

TEST_F(StoreTest, TheJournalEndsAtOneMebibyte) {
    { auto store = open(); }
    std::string line = journal_line(state_with_seen(1));
    std::string text;
    while (text.size() + 2 * line.size() < max_journal_bytes) text += line;
    // Spaces inside the last line make the file exactly 1 MiB.
    std::string last = line;
    // The loop stops while two more lines would still not fit, so padding one line by max - text -
    // line spaces makes the file exactly the limit. A file at the limit opens but refuses commits,
    // and one byte more refuses to open.
    last.insert(1, std::string(max_journal_bytes - text.size() - line.size(), ' '));
    text += last;
    ASSERT_EQ(text.size(), max_journal_bytes);
    write_text(journal(), text);

    auto store = open();
    EXPECT_EQ(store.good_length, max_journal_bytes);
    expect_message(commit_journal(store).error(), journal_maintenance_text);
    EXPECT_EQ(fs::file_size(journal()), max_journal_bytes);

    store = UpdateStore{};
    write_text(journal(), text + " ");
    expect_message(open_store(root()).error(), journal_maintenance_text);
}

TEST_F(StoreTest, TheJournalIsThisUsersAloneWhateverTheUmask) {
    // Umask 022 would leave group and others read access, yet the root stays 0700 and the journal
    // 0600.
    const mode_t old_mask = ::umask(022);
    commit_seen(1);
    ::umask(old_mask);
    EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(journal()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, ReleaseFoldersNeedAValidIdentity) {
    Release r = release_numbered(12);
    // The folder name is <sequence>-<sha256>; a zero sequence or an upper-case hash is refused.
    EXPECT_EQ(*release_directory(root(), r), root() / "versions" / ("12-" + r.sha256));
    r.sequence = 0;
    expect_message(release_directory(root(), r).error(), invalid_local_identity_text);
    r = release_numbered(12);
    r.sha256 = std::string(64, 'A');
    expect_message(release_directory(root(), r).error(), invalid_local_identity_text);
}

// A store with one release staged from `program`'s bytes.
class StagedReleaseTest : public StoreTest {
protected:
    // Release 7 gets the hash and length of program_, so the staged file verifies.
    void SetUp() override {
        release_ = release_numbered(7);
        release_.sha256 = sha256_hex(program_);
        release_.length = program_.size();
        store_ = open();
        store_.trust_key = signer_.trust_key();
        store_.policy = ReleaseSigner::policy();
        envelope_ = signer_.envelope(release_);
        auto staged = stage_release(store_, envelope_, release_, write_program(program_));
        ASSERT_TRUE(staged) << staged.error().text;
        dir_of_release_ = *release_directory(store_.root, release_);
    }

    FillStaging write_program(std::string bytes) {
        return [bytes](const fs::path& folder) -> UpdateResult<void> {
            write_text(folder / executable_name, bytes);
            return {};
        };
    }

    UpdateResult<fs::path> installed() {
        return installed_release_executable(store_.root, release_, signer_.trust_key(), ReleaseSigner::policy());
    }

    std::string program_ = "#!/bin/sh\necho release\n";
    ReleaseSigner signer_;
    Release release_;
    UpdateStore store_;
    std::string envelope_;
    fs::path dir_of_release_;
};

TEST_F(StagedReleaseTest, AStagedReleaseIsInstalledWholeAndExecutable) {
    auto exe = installed();
    ASSERT_TRUE(exe) << exe.error().text;
    EXPECT_EQ(*exe, dir_of_release_ / executable_name);
    // The executable is 0700 and the release file is 0600, holding the envelope, and staging is
    // empty afterwards.
    EXPECT_EQ(fs::status(*exe).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
    EXPECT_EQ(fs::status(dir_of_release_ / release_file_name).permissions() & fs::perms::all,
              static_cast<fs::perms>(0600));
    EXPECT_EQ(read_text(dir_of_release_ / release_file_name), envelope_);
    EXPECT_TRUE(fs::is_empty(store_.root / staging_name));
    // A re-signed statement of the same release is still that release.
    Release resigned = release_;
    // Only issued_at and expires_at change, and the installed release still matches.
    resigned.issued_at += 60;
    resigned.expires_at += 60;
    EXPECT_TRUE(installed_release_executable(store_.root, resigned, signer_.trust_key(), ReleaseSigner::policy()));

    bool called = false;
    // Staging a release already installed succeeds without calling the fill callback.
    auto again = stage_release(store_, envelope_, release_, [&](const fs::path&) -> UpdateResult<void> {
        called = true;
        return {};
    });
    EXPECT_TRUE(again);
    EXPECT_FALSE(called);
}

TEST_F(StagedReleaseTest, ADamagedInstallIsRefused) {
    Release other = release_;
    // The release file is signed for one byte more, so it no longer matches the folder's identity.
    other.length += 1;
    write_text(dir_of_release_ / release_file_name, signer_.envelope(other));
    expect_message(installed().error(), local_identity_mismatch_text);
    write_text(dir_of_release_ / release_file_name, envelope_);

    fs::path exe = dir_of_release_ / executable_name;
    write_text(exe, program_.substr(1));
    expect_message(installed().error(), installed_size_mismatch_text);
    std::string changed = program_;
    // Flipping a bit keeps the size, so the hash check is what refuses it.
    changed[3] ^= 1;
    write_text(exe, changed);
    expect_message(installed().error(), installed_hash_mismatch_text);
    fs::remove(exe);
    EXPECT_EQ(installed().error().kind, Kind::executable_unavailable);
    fs::create_symlink("/bin/sh", exe);
    expect_message(installed().error(), linked_path_text);
    fs::remove(exe);

    ReleaseSigner stranger;
    write_text(dir_of_release_ / release_file_name, stranger.envelope(release_));
    EXPECT_EQ(installed().error().kind, Kind::signature);
}

TEST_F(StagedReleaseTest, AFailedStagingLeavesNothingBehind) {
    Release next = release_numbered(8);
    next.sha256 = sha256_hex("other");
    next.length = 5;
    // A fill that fails after a partial write, and a fill of the right length with the wrong
    // bytes, both leave staging empty and no release folder. A correct retry then succeeds.
    auto failing = stage_release(store_, signer_.envelope(next), next, [](const fs::path& folder) -> UpdateResult<void> {
        write_text(folder / executable_name, "oth");
        return std::unexpected(UpdateError::message("download failed"));
    });
    expect_message(failing.error(), "download failed");
    auto wrong = stage_release(store_, signer_.envelope(next), next, write_program("OTHER"));
    expect_message(wrong.error(), installed_hash_mismatch_text);
    EXPECT_TRUE(fs::is_empty(store_.root / staging_name));
    EXPECT_FALSE(fs::exists(*release_directory(store_.root, next)));
    EXPECT_TRUE(stage_release(store_, signer_.envelope(next), next, write_program("other")));
}

TEST_F(StoreTest, SmallFilesAreCappedAndNoncesFresh) {
    // The cap is inclusive: exactly max_envelope_bytes is read, one more is refused, and a missing
    // file is not_found.
    write_text(dir_.path() / "small", std::string(max_envelope_bytes, 'x'));
    EXPECT_EQ(read_small_file(dir_.path() / "small")->size(), max_envelope_bytes);
    write_text(dir_.path() / "large", std::string(max_envelope_bytes + 1, 'x'));
    expect_message(read_small_file(dir_.path() / "large").error(), invalid_metadata_text);
    EXPECT_EQ(read_small_file(dir_.path() / "none").error().io_kind, UpdateError::IoKind::not_found);

    auto a = random_hex_nonce(), b = random_hex_nonce();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_lower_hex_digest(*a));
    EXPECT_NE(*a, *b);
}

// A writer killed at any moment, even inside an append, leaves a journal
// that opens with every line it reported as committed.
TEST_F(StoreTest, AKilledWriterLosesNoAcknowledgedLine) {
    // The child commits seen=i with failed={i} for i = 1, 2, 3 and so on, writing i to the pipe
    // after each commit returns. The parent waits for 1 + round % 9 acknowledgements, so round 10
    // waits for 2, and then kills the child.
    for (int round = 0; round < 50; ++round) {
        fs::path round_root = dir_.path() / ("round" + std::to_string(round));
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's own exit codes 2, 3 and 4 show a stop that was not the kill; the parent
        // asserts a signal ended it.
        if (child == 0) {
            ::close(acks[0]);
            auto store = open_store(round_root);
            if (!store) ::_exit(2);
            for (std::uint64_t i = 1;; ++i) {
                store->state = state_with_seen(i);
                store->state.failed = {i};
                if (!commit_journal(*store)) ::_exit(3);
                if (::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(4);
            }
        }
        ::close(acks[1]);
        std::uint64_t acked = 0;
        int wanted = 1 + round % 9;
        for (int got = 0; got < wanted; ++got)
            ASSERT_EQ(::read(acks[0], &acked, sizeof acked), static_cast<ssize_t>(sizeof acked));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        // Acknowledgements still in the pipe are acknowledged lines too.
        for (std::uint64_t more; ::read(acks[0], &more, sizeof more) == sizeof more;) acked = more;
        ::close(acks[0]);

        auto loaded = load_journal(round_root);
        ASSERT_TRUE(loaded) << round << ": " << loaded.error().text;
        ASSERT_TRUE(loaded->state.seen);
        // Every acknowledged commit must survive, and a commit done but not yet acknowledged may
        // also be present.
        EXPECT_GE(loaded->state.seen->sequence, acked) << round;
        std::string text = read_text(journal_path(round_root));
        // Line i holds seen=i, so the line ends counted in the good part must equal the loaded
        // sequence.
        EXPECT_EQ(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(loaded->good_length), '\n'),
                  static_cast<std::ptrdiff_t>(loaded->state.seen->sequence));
        // The lock died with the writer; the next opener appends after the last good line.
        auto store = open_store(round_root);
        ASSERT_TRUE(store) << store.error().text;
        // The next commit must append after the last good line and load back as the new state.
        store->state = state_with_seen(loaded->state.seen->sequence + 1);
        ASSERT_TRUE(commit_journal(*store));
        EXPECT_EQ(load_journal(round_root)->state, store->state);
    }
}

} // namespace
} // namespace vade::update
