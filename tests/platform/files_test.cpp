#include "platform/files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/random.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Fault = FileError::Fault;

std::string fault_name(const std::expected<RegularFile, FileError>& r) {
    if (r) return "ok:" + r->bytes;
    switch (r.error().fault) {
    case Fault::missing: return "missing";
    case Fault::link: return "link";
    case Fault::not_regular: return "not_regular";
    case Fault::too_large: return "too_large";
    case Fault::grew: return "grew";
    case Fault::stat_failed: return "stat_failed";
    case Fault::read_failed: return "read_failed";
    case Fault::failed: return "failed";
    }
    return "?";
}

class FilesTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path root = tmp.path();

    void SetUp() override {
        fs::create_directories(root / "in" / "sub");
        testing::write_text(root / "in" / "sub" / "four", "four");
        fs::create_directories(root / "out");
        testing::write_text(root / "out" / "secret", "secret");
        fs::create_directory_symlink(root / "out", root / "in" / "linked");
        fs::create_symlink(root / "out" / "secret", root / "in" / "sub" / "file-link");
        ::mkfifo((root / "in" / "sub" / "pipe").c_str(), 0600);
    }
};

// The same cases by path and beneath an open folder: a link, a pipe and a
// folder are refused without blocking, and the cap holds.
TEST_F(FilesTest, ReadsOnlyRegularFilesWithinTheCap) {
    struct Case {
        const char* relative;
        std::size_t cap;
        const char* by_path;
        const char* beneath;
    };
    const Case cases[] = {
        {"sub/four", 4, "ok:four", "ok:four"},
        {"sub/four", 3, "too_large", "too_large"},
        {"sub/none", 4, "missing", "missing"},
        {"sub/file-link", 100, "link", "link"},
        {"sub/pipe", 100, "not_regular", "not_regular"},
        {"sub", 100, "not_regular", "not_regular"},
        {"linked/secret", 100, "ok:secret", "link"},   // a link above the last name: only the folder refuses it
        {"sub/../sub/four", 100, "ok:four", "link"},
    };
    auto in = Folder::open(root / "in");
    ASSERT_TRUE(in);
    for (const auto& c : cases) {
        EXPECT_EQ(fault_name(read_regular_file(root / "in" / c.relative, c.cap)), c.by_path) << c.relative;
        EXPECT_EQ(fault_name(in->read_file(c.relative, c.cap)), c.beneath) << c.relative;
    }
    auto file = read_regular_file(root / "in/sub/four", 10);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->links, 1u);
    fs::create_hard_link(root / "in/sub/four", root / "out/second-name");
    EXPECT_EQ(in->read_file("sub/four", 10)->links, 2u);
}

TEST_F(FilesTest, FoldersOpenAndAreMadeWithoutFollowingLinks) {
    EXPECT_EQ(Folder::open(root / "in" / "linked").error().fault, Fault::link);
    EXPECT_EQ(Folder::open(root / "in" / "linked" / "new", 0700).error().fault, Fault::link);
    EXPECT_FALSE(fs::exists(root / "out" / "new"));
    EXPECT_EQ(Folder::open(root / "missing").error().fault, Fault::missing);

    auto in = Folder::open(root / "in");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->open_folder("linked").error().fault, Fault::link);
    EXPECT_EQ(in->open_folder("..").error().fault, Fault::link);
    EXPECT_EQ(in->open_folder(root / "out").error().fault, Fault::link);
    EXPECT_EQ(in->open_folder("sub/four").error().fault, Fault::failed);

    auto made = in->open_folder("a/b/c", 0700);
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::status(root / "in/a/b").permissions(), fs::perms::owner_all);
    ASSERT_TRUE(made->read_file("x", 1).error().fault == Fault::missing);
    EXPECT_TRUE(in->open_folder("")) << "the folder itself";

    ASSERT_TRUE(make_private_folder(root / "p" / "q"));
    EXPECT_EQ(fs::status(root / "p").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "p/q").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(make_private_folder(root / "in" / "linked" / "q"));
    EXPECT_FALSE(fs::exists(root / "out" / "q"));
}

// The new bytes go to a new inode: another name for the old file keeps its
// bytes and its mode, and nothing temporary stays behind.
TEST_F(FilesTest, AtomicReplaceNeverWritesTheOldInode) {
    fs::create_hard_link(root / "out/secret", root / "in/sub/target");
    fs::permissions(root / "out/secret", fs::perms::owner_read | fs::perms::owner_write);
    auto sub = Folder::open(root / "in/sub");
    ASSERT_TRUE(sub);
    ASSERT_TRUE(replace_file_atomically(*sub, "target", "#!/bin/sh\n", 0755));
    EXPECT_EQ(testing::read_text(root / "in/sub/target"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(root / "in/sub/target").permissions(), fs::perms(0755));
    EXPECT_EQ(testing::read_text(root / "out/secret"), "secret");
    EXPECT_EQ(fs::status(root / "out/secret").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(replace_file_atomically(root / "out" / "secret", "new"));
    EXPECT_EQ(testing::read_text(root / "out/secret"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AtomicReplaceFailsAtItsStageAndLeavesNoTemporary) {
    using Stage = AtomicWriteError::Stage;
    EXPECT_EQ(replace_file_atomically(root / "none" / "f", "x").error().stage, Stage::open_folder);
    EXPECT_EQ(replace_file_atomically(root / "in" / "sub", "x").error().stage, Stage::rename);   // a full folder
    auto in = Folder::open(root / "in");
    ASSERT_TRUE(in);
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(replace_file_atomically(*in, bad, "x").error().stage, Stage::create) << bad;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "in")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"linked", "sub"}));
}

TEST_F(FilesTest, NewFilesAreNeverWrittenThroughWhatIsAlreadyThere) {
    auto folder = Folder::open(root);
    ASSERT_TRUE(folder);
    const mode_t old_umask = ::umask(077);
    auto made = folder->write_new_file("prog", "\x7f" "ELF", 0755);
    ::umask(old_umask);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat((root / "prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);   // exactly, whatever the umask

    fs::create_symlink(root / "elsewhere", root / "planted");
    for (const char* name : {"prog", "planted", "..", "a/b"}) {
        SCOPED_TRACE(name);
        auto again = folder->write_new_file(name, "other", 0644);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().stage, NewFileError::Stage::create);
    }
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_EQ(folder->read_file("prog", 16)->bytes, "\x7f" "ELF");
}

TEST_F(FilesTest, RenamesWithinAFolderNeverReplaceUnlessSwapping) {
    fs::create_directory(root / "new");
    fs::create_directory(root / "old");
    std::ofstream(root / "new" / "mark") << "n";
    auto folder = Folder::open(root);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->rename_new("new", "old"));   // even onto an empty folder
    ASSERT_TRUE(folder->exchange("new", "old"));
    EXPECT_TRUE(fs::exists(root / "old" / "mark"));
    EXPECT_FALSE(fs::exists(root / "new" / "mark"));
    ASSERT_TRUE(folder->rename_new("new", "fresh"));
    EXPECT_TRUE(fs::is_directory(root / "fresh"));
}

// The fixture's "in" holds a link to the folder "out", a link to a file in
// it, a pipe and a file; removing "in" takes them all and touches "out" not.
TEST_F(FilesTest, RemovingATreeFollowsNoLink) {
    fs::create_directories(root / "in" / "sub" / "deep" / "er");
    testing::write_text(root / "in" / "sub" / "deep" / "er" / "f", "f");
    fs::permissions(root / "in" / "sub" / "deep", fs::perms(0500));   // left read-only
    auto folder = Folder::open(root);
    ASSERT_TRUE(folder);
    auto names = folder->entry_names();
    ASSERT_TRUE(names);
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"in", "out"}));

    ASSERT_TRUE(folder->remove_tree("in"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "in")));
    EXPECT_EQ(testing::read_text(root / "out" / "secret"), "secret");
    EXPECT_TRUE(folder->remove_tree("in")) << "a missing entry is already gone";

    fs::create_directory_symlink(root / "out", root / "link");
    ASSERT_TRUE(folder->remove_tree("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_EQ(testing::read_text(root / "out" / "secret"), "secret");
    for (const char* bad : {"", ".", "..", "out/secret"}) EXPECT_FALSE(folder->remove_tree(bad)) << bad;
    EXPECT_TRUE(fs::exists(root / "out" / "secret"));
}

TEST(Random, IdsAreThirtyTwoLowercaseHexDigitsAndDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_id();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    std::array<std::uint8_t, 4096> big{};
    ASSERT_TRUE(try_fill_random(big));
    EXPECT_GT(std::count(big.begin(), big.end(), 0), 0);
    EXPECT_LT(std::count(big.begin(), big.end(), 0), 64);
}

} // namespace
} // namespace vade
