#include "platform/files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/random.h"
#include "support/fake_tools.h"
#include "support/hang_bound.h"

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

// A chain of `depth` folders named "d" under `top`, made by descriptors (the
// deepest path may be longer than a path can be), with a file every hundred
// levels and at the bottom, a link to `outside` at level 150 and level 120
// left read-only.
void make_chain(const fs::path& top, int depth, const fs::path& outside) {
    fs::create_directory(top);
    UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    for (int i = 0; i < depth; ++i) {
        if (i % 100 == 0) ASSERT_TRUE(UniqueFd(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
        if (i == 150) ASSERT_EQ(::symlinkat(outside.c_str(), fd.get(), "out"), 0);
        ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
        UniqueFd next(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(next);
        if (i == 120) ASSERT_EQ(::fchmod(fd.get(), 0500), 0);
        fd = std::move(next);
    }
    ASSERT_TRUE(UniqueFd(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
}

// A tool that copies a phone's folder tree may leave one of any depth: it
// goes whole, even where it is deeper than the descriptors the process may
// hold open, and the link on the way is removed, not followed.
TEST_F(FilesTest, RemovingATreeReachesAnyDepth) {
    auto folder = Folder::open(root);
    ASSERT_TRUE(folder);
    for (int depth : {200, 3000}) {
        SCOPED_TRACE(depth);
        make_chain(root / "deep", depth, root / "out");
        rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
        rlimit few = was;
        few.rlim_cur = std::min<rlim_t>(was.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        auto removed = folder->remove_tree("deep");
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
        EXPECT_TRUE(removed) << removed.error().error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "deep")));
        EXPECT_EQ(testing::read_text(root / "out" / "secret"), "secret");
    }
}

// Tightening goes as deep as the removal, with the same few descriptors:
// every folder of the chain comes to 0700 and every file to 0600, the one
// left read-only too, and the link's target keeps its mode.
TEST_F(FilesTest, TighteningReachesAnyDepth) {
    const mode_t old_mask = ::umask(022);
    make_chain(root / "deep", 1000, root / "out");
    ::umask(old_mask);
    fs::permissions(root / "out" / "secret", fs::perms(0644));
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit few = was;
    few.rlim_cur = std::min<rlim_t>(was.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    auto made = make_tree_private(root / "deep");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_TRUE(made) << made.error().error;

    int folders = 0, loose = 0;
    UniqueFd at(::open((root / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (at) {
        struct stat st{};
        ASSERT_EQ(::fstat(at.get(), &st), 0);
        ++folders;
        if ((st.st_mode & 07777) != 0700) ++loose;
        if (::fstatat(at.get(), "f", &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & 07777) != 0600) ++loose;
        at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    EXPECT_EQ(folders, 1001);
    EXPECT_EQ(loose, 0);
    EXPECT_EQ(fs::status(root / "out" / "secret").permissions() & fs::perms::all, fs::perms(0644));
    auto folder = Folder::open(root);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->remove_tree("deep"));
}

// Names in the tree are swapped, as fast as the kernel allows, between
// folders, a file of the tree and second names of a file outside, while the
// tree is tightened or removed: the outside file keeps its mode, as a mode
// is changed only on what was opened and checked, never on a name.
TEST(TreeWalks, ModesChangeOnlyOnWhatWasOpenedNeverOnAName) {
    TempDir tmp;
    const fs::path tree = tmp.path() / "tree", outside = tmp.path() / "outside.txt";
    testing::write_text(outside, "not the workbench's");
    fs::permissions(outside, fs::perms(0644));
    auto folder = Folder::open(tmp.path());
    ASSERT_TRUE(folder);
    constexpr int pairs = 8;
    auto pair_name = [](char kind, int i) { return std::string(1, kind) + std::to_string(i); };
    struct Walk {
        const char* name;
        std::function<bool()> run;
    };
    const Walk walks[] = {
        {"tighten", [&] { return static_cast<bool>(make_tree_private(tree)); }},
        {"remove", [&] { return static_cast<bool>(folder->remove_tree("tree")); }},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        for (int round = 0; round < 100; ++round) {
            // Each pair: a folder "d" that wants 0700, a file "f" that wants
            // 0600, and "o", a second name of the outside file.
            fs::create_directories(tree);
            for (int i = 0; i < pairs; ++i) {
                for (char kind : {'d', 'f', 'o'}) {
                    const fs::path p = tree / pair_name(kind, i);
                    if (fs::exists(fs::symlink_status(p))) fs::remove(p);
                }
                fs::create_directory(tree / pair_name('d', i));
                fs::permissions(tree / pair_name('d', i), fs::perms(0755));
                testing::write_text(tree / pair_name('f', i), "f");
                fs::permissions(tree / pair_name('f', i), fs::perms(0644));
                fs::create_hard_link(outside, tree / pair_name('o', i));
            }
            UniqueFd at(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(at);
            std::atomic<bool> stop{false};
            std::promise<void> swapping;
            std::thread swapper([&] {
                for (bool first = true; !stop; first = false) {
                    for (int i = 0; i < pairs; ++i) {
                        const std::string o = pair_name('o', i);
                        (void)::renameat2(at.get(), pair_name('d', i).c_str(), at.get(), o.c_str(), RENAME_EXCHANGE);
                        (void)::renameat2(at.get(), pair_name('f', i).c_str(), at.get(), o.c_str(), RENAME_EXCHANGE);
                    }
                    if (first) swapping.set_value();
                }
            });
            swapping.get_future().wait();
            (void)walk.run();   // a swap may fail a step; what matters is what it changed
            stop = true;
            swapper.join();
            ASSERT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms(0644)) << "round " << round;
        }
        ASSERT_TRUE(folder->remove_tree("tree"));
    }
    EXPECT_EQ(testing::read_text(outside), "not the workbench's");
}

// Runs `then` in a mount namespace of its own, where each pair's first
// path is bind-mounted on its second: its exit code, 200 when a mount
// failed, -1 when it could not be run at all.
int with_bind_mounts(const std::vector<std::pair<fs::path, fs::path>>& binds, const std::vector<std::string>& then) {
    std::vector<std::string> args{"--mount", "--propagation", "private"};
    if (::geteuid() != 0) args.push_back("--map-root-user");
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 200; shift 2; done; "
                             "shift; exec \"$@\"",
                             "sh"});
    for (const auto& [what, on] : binds) args.insert(args.end(), {what.string(), on.string()});
    args.push_back("--");
    args.insert(args.end(), then.begin(), then.end());
    SpawnOptions quiet;
    quiet.null_output = true;
    auto child = ChildProcess::spawn("/usr/bin/unshare", args, quiet);
    if (!child) return -1;
    auto code = child->wait();
    return code ? *code : -1;
}

// Whether this machine lets a test make a mount namespace and bind a folder
// of `scratch` there.
bool mount_namespaces_allowed(const fs::path& scratch) {
    fs::create_directories(scratch / "from");
    fs::create_directories(scratch / "on");
    return fs::exists("/usr/bin/unshare") &&
           with_bind_mounts({{scratch / "from", scratch / "on"}}, {"/bin/true"}) == 0;
}

// A folder mounted inside a leftover (here a bind mount, made in a mount
// namespace of the removal's own) is neither entered nor emptied: what is
// mounted keeps its files, the rest of the tree goes, and the removal says
// it could not finish. Skipped where this machine allows no mount namespace.
TEST(RemoveTree, AMountInsideTheTreeIsLeftAlone) {
    TempDir tmp;
    const fs::path& at = tmp.path();
    const fs::path mounted = at / "elsewhere", left = at / "left";
    fs::create_directories(mounted / "sub");
    testing::write_text(mounted / "keep", "the phone's own");
    testing::write_text(mounted / "sub" / "keep", "the phone's own");
    fs::create_directories(left / "a" / "in");
    testing::write_text(left / "a" / "f", "f");
    testing::write_text(left / "g", "g");
    if (!mount_namespaces_allowed(at / "try")) GTEST_SKIP() << "no mount namespace here";

    EXPECT_EQ(with_bind_mounts({{mounted, left / "a" / "in"}}, {VADE_REMOVE_AS, "-", at.string(), "left"}), EBUSY);
    EXPECT_EQ(testing::read_text(mounted / "keep"), "the phone's own");
    EXPECT_EQ(testing::read_text(mounted / "sub" / "keep"), "the phone's own");
    EXPECT_FALSE(fs::exists(left / "g"));
    EXPECT_FALSE(fs::exists(left / "a" / "f"));
    EXPECT_TRUE(fs::is_directory(left / "a" / "in"));
}

// What a tool still running makes in a folder while the removal is inside
// that folder's own folders goes too, a folder with what it holds as well as
// a file: each folder is listed once more once its folders are walked. The
// walk is held where it opens the deepest folder (a fanotify permission
// event, which only root may ask for) while the new entries are made above.
TEST(RemoveTree, WhatIsMadeAboveWhileTheWalkIsBelowGoesToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may hold an open with fanotify";
    TempDir tmp;
    const fs::path left = tmp.path() / "left";
    fs::create_directories(left / "a" / "in");
    testing::write_text(left / "a" / "in" / "f", "f");
    auto folder = Folder::open(tmp.path());
    ASSERT_TRUE(folder);

    // Declared before the watch, so that a failed check closes the watch,
    // which lets a held open go on, before the removal is waited for.
    std::future<std::expected<void, FileError>> removing;
    UniqueFd watch(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
    if (!watch) GTEST_SKIP() << "no fanotify here: " << std::strerror(errno);
    ASSERT_EQ(::fanotify_mark(watch.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                              (left / "a" / "in").c_str()),
              0)
        << std::strerror(errno);
    removing = std::async(std::launch::async, [&] { return folder->remove_tree("left"); });

    pollfd ready{watch.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(testing::hang_bound.count())), 1) << "the walk never opened a/in";
    fanotify_event_metadata event{};
    ASSERT_EQ(::read(watch.get(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
    ASSERT_TRUE(event.mask & FAN_OPEN_PERM);
    UniqueFd opened(event.fd);
    fs::create_directories(left / "a" / "late" / "er");
    testing::write_text(left / "a" / "late" / "er" / "g", "g");
    testing::write_text(left / "late", "late");
    const fanotify_response allow{event.fd, FAN_ALLOW};
    ASSERT_EQ(::write(watch.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));

    auto removed = removing.get();
    EXPECT_TRUE(removed) << std::strerror(removed.error().error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
}

// Run as an ordinary user, a folder a tool left as 0000 (the whole leftover,
// or one deep inside it) goes too. Root is not held back by modes, so as
// root the removal runs in a process that has dropped to "nobody".
TEST(RemoveTree, FoldersLeftWithoutAnyPermissionGoAsAnOrdinaryUser) {
    TempDir tmp;
    const fs::path& at = tmp.path();
    fs::create_directories(at / "left" / "a" / "locked" / "in");
    testing::write_text(at / "left" / "a" / "locked" / "in" / "f", "customer data");
    testing::write_text(at / "left" / "a" / "locked" / "g", "customer data");
    fs::create_directories(at / "blank" / "x");
    testing::write_text(at / "blank" / "x" / "f", "customer data");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
        for (const auto& e : fs::recursive_directory_iterator(at))
            ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
    }
    for (const fs::path& p : {at / "left" / "a" / "locked" / "in", at / "left" / "a" / "locked", at / "blank"})
        fs::permissions(p, fs::perms::none);

    for (const char* name : {"left", "blank"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> args{as_root ? "65534" : "-", at.string(), name};
        auto remover = ChildProcess::spawn(VADE_REMOVE_AS, args);
        ASSERT_TRUE(remover);
        auto code = remover->wait();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0) << std::strerror(*code);
        EXPECT_FALSE(fs::exists(fs::symlink_status(at / name)));
    }
}

// Tightening changes the tree's own files only: a file that also has a
// name outside keeps its mode there, and a link is not followed.
TEST(MakeTreePrivate, AFileWithAnotherNameAndALinkAreLeftAlone) {
    const mode_t old_mask = ::umask(022);
    TempDir tmp;
    const fs::path tree = tmp.path() / "tree", outside = tmp.path() / "outside";
    fs::create_directories(tree / "sub");
    fs::create_directories(outside);
    for (const char* name : {"shared", "pointed", "own"})
        testing::write_text((std::string(name) == "own" ? tree / "sub" : outside) / name, name);
    ::umask(old_mask);
    fs::create_hard_link(outside / "shared", tree / "sub" / "shared");
    fs::create_symlink(outside / "pointed", tree / "sub" / "pointed");

    EXPECT_TRUE(make_tree_private(tree));

    auto mode_of = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode_of(tree / "sub" / "own"), fs::perms(0600));
    EXPECT_EQ(mode_of(tree / "sub"), fs::perms(0700));
    EXPECT_EQ(mode_of(outside / "shared"), fs::perms(0644));
    EXPECT_EQ(mode_of(outside / "pointed"), fs::perms(0644));
    EXPECT_TRUE(fs::is_symlink(tree / "sub" / "pointed"));
}

// A folder and a file mounted inside the data root (bind mounts, made in a
// mount namespace of the tightening's own) are another place's: neither
// they nor what lies in the folder change mode, the rest of the tree is
// tightened, and the walk says it could not finish. Skipped where this
// machine allows no mount namespace.
TEST(MakeTreePrivate, WhatIsMountedInsideTheTreeIsLeftAlone) {
    const mode_t old_mask = ::umask(022);
    TempDir tmp;
    const fs::path& at = tmp.path();
    const fs::path elsewhere = at / "elsewhere", lone = at / "lone", tree = at / "tree";
    fs::create_directories(elsewhere / "sub");
    fs::create_directories(tree / "a" / "in");
    for (const fs::path& f : {elsewhere / "keep", elsewhere / "sub" / "keep", lone, tree / "a" / "over",
                              tree / "a" / "f", tree / "g"})
        testing::write_text(f, "f");
    ::umask(old_mask);
    if (!mount_namespaces_allowed(at / "try")) GTEST_SKIP() << "no mount namespace here";

    EXPECT_EQ(with_bind_mounts({{elsewhere, tree / "a" / "in"}, {lone, tree / "a" / "over"}},
                               {VADE_REMOVE_AS, "-", at.string(), "tree", "private"}),
              EBUSY);

    auto mode_of = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
    const std::pair<fs::path, fs::perms> wants[] = {
        {elsewhere, fs::perms(0755)},     {elsewhere / "keep", fs::perms(0644)},
        {elsewhere / "sub", fs::perms(0755)}, {elsewhere / "sub" / "keep", fs::perms(0644)},
        {lone, fs::perms(0644)},          {tree, fs::perms(0700)},
        {tree / "a", fs::perms(0700)},    {tree / "a" / "f", fs::perms(0600)},
        {tree / "g", fs::perms(0600)},
    };
    for (const auto& [path, mode] : wants) EXPECT_EQ(mode_of(path), mode) << path;
}

// What cannot be tightened is told, and the rest of the tree is tightened
// all the same: here a file and a folder that root left in an ordinary
// user's tree, which that user may not change. Only root can leave them, so
// the tightening runs in a process that has dropped to "nobody".
TEST(MakeTreePrivate, WhatCannotBeTightenedIsToldAndTheRestIsDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave another user's files in a tree";
    const mode_t old_mask = ::umask(022);
    TempDir tmp;
    const fs::path& at = tmp.path();
    const fs::path tree = at / "tree";
    fs::create_directories(tree / "a" / "roots");
    fs::create_directories(tree / "z");
    for (const fs::path& f : {tree / "a" / "root.txt", tree / "a" / "roots" / "f", tree / "a" / "own", tree / "own",
                              tree / "z" / "own"})
        testing::write_text(f, "f");
    ::umask(old_mask);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(at))
        if (e.path() != tree / "a" / "root.txt" && e.path().parent_path() != tree / "a" / "roots" &&
            e.path() != tree / "a" / "roots")
            ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();

    std::vector<std::string> args{std::to_string(nobody), at.string(), "tree", "private"};
    auto tightening = ChildProcess::spawn(VADE_REMOVE_AS, args);
    ASSERT_TRUE(tightening);
    auto code = tightening->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, EPERM) << std::strerror(*code);

    auto mode_of = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
    const std::pair<fs::path, fs::perms> wants[] = {
        {tree / "a" / "root.txt", fs::perms(0644)}, {tree / "a" / "roots", fs::perms(0755)},
        {tree / "a" / "roots" / "f", fs::perms(0644)}, {tree, fs::perms(0700)},
        {tree / "a", fs::perms(0700)},              {tree / "a" / "own", fs::perms(0600)},
        {tree / "own", fs::perms(0600)},            {tree / "z", fs::perms(0700)},
        {tree / "z" / "own", fs::perms(0600)},
    };
    for (const auto& [path, mode] : wants) EXPECT_EQ(mode_of(path), mode) << path;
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
