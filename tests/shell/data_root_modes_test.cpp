// What an older version, or the usual umask, left readable under the data
// root or in the update store is brought back to this user alone when the
// workbench starts, and what a killed workbench left of its jobs is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "auth/auth_config.h"
#include "platform/dirs.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/helper_program.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t mode_of(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// The product's start-up (on the in-process shell), up to its window, then
// its orderly stop; its standard error to `errors` when asked. `as_user`,
// when given, is the user it runs as (dropped to by setpriv, so root only).
void start_and_stop(std::string* errors = nullptr, std::optional<uid_t> as_user = {}) {
    std::filesystem::path program = VADE_STOP_PROBE;
    std::vector<std::string> args{"/bin/true"};
    if (as_user) {
        const std::string id = std::to_string(*as_user);
        args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", VADE_STOP_PROBE, "/bin/true"};
        program = "/usr/bin/setpriv";
    }
    auto probe = ChildProcess::spawn(program, args);
    ASSERT_TRUE(probe);
    std::string seen;
    ASSERT_TRUE(testing::wait_for_line(probe->stdout_fd(), seen, "ready")) << seen;
    ASSERT_EQ(::kill(probe->pid(), SIGTERM), 0);
    (void)probe->wait();
    // Ended, so its output is all there: read up to its end.
    if (errors) (void)testing::wait_for_line(probe->stderr_fd(), *errors, "\x01");
}

TEST(DataRoot, StartTightensWhatIsThereAndLeavesLinksAndOutsideAlone) {
    const mode_t old_mask = ::umask(022);
    testing::ScopedLocalAppData local;
    testing::TempDir outside;
    const fs::path root = app_data_dir().value();
    const fs::path ws = root / "workspaces" / "abc" / "rust";
    fs::create_directories(ws);
    fs::create_directories(root / "native-tools" / "x");
    testing::write_text(ws / "workspace.sqlite", "db");
    testing::write_text(ws / "workspace.sqlite-wal", "wal");
    testing::write_text(root / "native-tools" / "x" / "lister", "#!/bin/sh\n");
    fs::permissions(root / "native-tools" / "x" / "lister", fs::perms(0755));
    testing::write_text(outside.path() / "mine.txt", "not the workbench's");
    fs::permissions(outside.path() / "mine.txt", fs::perms(0644));
    testing::write_text(outside.path() / "shared.txt", "a second name of it is in the data root");
    fs::permissions(outside.path() / "shared.txt", fs::perms(0644));
    fs::permissions(outside.path(), fs::perms(0755));
    fs::create_symlink(outside.path() / "mine.txt", ws / "link");
    fs::create_hard_link(outside.path() / "shared.txt", ws / "shared.txt");
    fs::create_directory_symlink(outside.path(), root / "folder-link");
    ::umask(old_mask);

    start_and_stop();

    struct Want {
        fs::path path;
        mode_t mode;
    };
    const Want wants[] = {
        {root, 0700},
        {root / "workspaces", 0700},
        {ws, 0700},
        {ws / "workspace.sqlite", 0600},
        {ws / "workspace.sqlite-wal", 0600},
        {root / "native-tools" / "x" / "lister", 0700},
        {outside.path() / "mine.txt", 0644},
        {outside.path() / "shared.txt", 0644},
    };
    for (const auto& w : wants) EXPECT_EQ(mode_of(w.path), w.mode) << w.path;
    EXPECT_TRUE(fs::is_symlink(ws / "link"));
    EXPECT_EQ(mode_of(outside.path()), 0755u);
}

TEST(DataRoot, StartTightensTheUpdateStore) {
    const mode_t old_mask = ::umask(022);
    testing::ScopedLocalAppData local;
    const fs::path updates = local.root() / "VezivOvezi" / "VadeUpdates";
    const fs::path release = updates / "installation" / "versions" / ("7-" + std::string(64, 'a'));
    fs::create_directories(release);
    fs::create_directories(updates / "launcher-receipts");
    testing::write_text(updates / "installation" / "journal.jsonl", "{}\n");
    testing::write_text(release / "release.json", "{}");
    testing::write_text(release / "app", "#!/bin/sh\n");
    fs::permissions(release / "app", fs::perms(0755));
    testing::write_text(updates / "launcher-receipts" / (std::string(64, 'a') + ".json"), "{}");
    ::umask(old_mask);

    start_and_stop();

    const std::pair<fs::path, mode_t> wants[] = {
        {updates, 0700},
        {updates / "installation", 0700},
        {updates / "installation" / "journal.jsonl", 0600},
        {updates / "installation" / "versions", 0700},
        {release, 0700},
        {release / "release.json", 0600},
        {release / "app", 0700},
        {updates / "launcher-receipts", 0700},
        {updates / "launcher-receipts" / (std::string(64, 'a') + ".json"), 0600},
    };
    for (const auto& [path, mode] : wants) EXPECT_EQ(mode_of(path), mode) << path;
}

// What a print, a restore and a log read of a killed workbench left in two
// technicians' folders, with links to a folder outside among them.
struct Leftovers {
    fs::path root, outside;
    std::vector<fs::path> workspaces;

    Leftovers(const fs::path& data, const fs::path& elsewhere) : root(data), outside(elsewhere) {
        testing::write_text(outside / "mine.txt", "not the workbench's");
        for (const char* technician : {"abc", "def"}) {
            const fs::path ws = root / "workspaces" / technician / "rust";
            workspaces.push_back(ws);
            const fs::path print = ws / "exports" / "0123456789abcdef0123456789abcdef";
            fs::create_directories(print / "profile" / "Default");
            testing::write_text(print / "report.html", "<p>the customer's report</p>");
            testing::write_text(print / "profile" / "Default" / "Cookies", "c");
            fs::create_symlink(outside / "mine.txt", print / "profile" / "to-outside");
            fs::create_directory_symlink(outside, ws / "exports" / "fedcba9876543210fedcba9876543210");
            const fs::path cache = ws / "restore-cache" / "00112233445566778899aabbccddeeff";
            fs::create_directories(cache / "locked");
            testing::write_text(cache / "locked" / "firmware.bin", "fw");
            fs::permissions(cache / "locked", fs::perms(0500));   // a tool left it read-only
            fs::create_directories(ws / "iphone-logs" / "ffeeddccbbaa99887766554433221100");
            testing::write_text(ws / "iphone-logs" / "ffeeddccbbaa99887766554433221100" / "panic.ips", "p");
            // A copy of a phone's folder tree, 200 folders deep.
            fs::path deep = ws / "iphone-logs" / "ffeeddccbbaa99887766554433221100" / "copied";
            for (int level = 0; level < 200; ++level) deep /= "d";
            fs::create_directories(deep);
            testing::write_text(deep / "photo.jpg", "the customer's photo");
            testing::write_text(ws / "workspace.sqlite", "db");
        }
    }
    ~Leftovers() {
        std::error_code ec;
        for (const auto& ws : workspaces)
            fs::permissions(ws / "restore-cache" / "00112233445566778899aabbccddeeff" / "locked", fs::perms(0700), ec);
    }
    bool all_there() const {
        for (const auto& ws : workspaces)
            for (const char* parent : {"exports", "restore-cache", "iphone-logs"})
                if (fs::is_empty(ws / parent)) return false;
        return true;
    }
    void expect_gone_and_the_rest_kept() const {
        for (const auto& ws : workspaces) {
            for (const char* parent : {"exports", "restore-cache", "iphone-logs"}) {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(ws / parent))) << ws / parent;
                EXPECT_TRUE(fs::is_empty(ws / parent)) << ws / parent;
            }
            EXPECT_EQ(testing::read_text(ws / "workspace.sqlite"), "db");
        }
        EXPECT_EQ(testing::read_text(outside / "mine.txt"), "not the workbench's");
    }
};

TEST(DataRoot, StartRemovesTheWorkingFoldersOfAKilledWorkbench) {
    testing::ScopedLocalAppData local;
    testing::TempDir outside;
    Leftovers left(app_data_dir().value(), outside.path());
    ASSERT_TRUE(left.all_there());

    start_and_stop();

    left.expect_gone_and_the_rest_kept();
}

// A log read killed while it copied a phone's folder tree may leave one
// deeper than the descriptors the workbench may hold and than any stack
// would take by recursion: the start tightens and removes it all the same,
// and reaches its window each time it is started.
TEST(DataRoot, AStartGetsPastALeftoverOfAnyDepth) {
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    struct Case {
        int depth;
        rlim_t descriptors;
    };
    // Far deeper than a low limit on descriptors, and, under a roomy one,
    // deeper than a recursive walk's stack would take.
    const Case cases[] = {
        {4000, 1024},
        {16000, std::min<rlim_t>(20000, was.rlim_max)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " levels, " << c.descriptors << " descriptors");
        testing::ScopedLocalAppData local;
        const fs::path ws = app_data_dir().value() / "workspaces" / "abc" / "rust";
        const fs::path logs = ws / "iphone-logs", leftover = logs / "ffeeddccbbaa99887766554433221100";
        fs::create_directories(leftover);
        testing::write_text(ws / "workspace.sqlite", "db");
        fs::permissions(ws / "workspace.sqlite", fs::perms(0644));
        {
            // By descriptors: the deepest path is far longer than a path may be.
            UniqueFd at(::open(leftover.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(at);
            for (int level = 0; level < c.depth; ++level) {
                ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0);
                at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ASSERT_TRUE(at);
            }
            ASSERT_TRUE(UniqueFd(::openat(at.get(), "photo.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
        }

        rlimit few = was;
        few.rlim_cur = c.descriptors;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        for (int start = 0; start < 2; ++start) start_and_stop();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);

        EXPECT_TRUE(fs::is_empty(logs));
        EXPECT_EQ(testing::read_text(ws / "workspace.sqlite"), "db");
        EXPECT_EQ(mode_of(ws / "workspace.sqlite"), 0600u);
    }
}

// What the start cannot make private (here a file root left in the data
// root of an ordinary user, who may not change it) is told on its standard
// error, and the start goes on to its window with the rest tightened. Only
// root can leave it there, so the start runs as "nobody".
TEST(DataRoot, WhatTheStartCannotMakePrivateIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave another user's file in a data root";
    const mode_t old_mask = ::umask(022);
    testing::ScopedLocalAppData local;
    const fs::path root = app_data_dir().value();
    fs::create_directories(root / "workspaces");
    testing::write_text(root / "workspaces" / "own.txt", "f");
    testing::write_text(root / "roots.txt", "f");
    ::umask(old_mask);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::lchown(local.root().c_str(), nobody, nobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(local.root()))
        if (e.path() != root / "roots.txt") ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();

    std::string errors;
    start_and_stop(&errors, nobody);

    EXPECT_NE(errors.find("not all of " + root.string() + " could be made private: Operation not permitted\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(mode_of(root / "roots.txt"), 0644u);
    EXPECT_EQ(mode_of(root / "workspaces" / "own.txt"), 0600u);
    EXPECT_EQ(mode_of(root), 0700u);
}

// A workbench that holds the sign-in lease may be printing or restoring
// right now: a second start leaves its folders alone.
TEST(DataRoot, FoldersOfTheWorkbenchHoldingTheLeaseStay) {
    testing::ScopedLocalAppData local;
    testing::TempDir outside;
    Leftovers left(app_data_dir().value(), outside.path());
    const fs::path leases = local.root() / "VezivOvezi" / "Vade" / "auth-leases";
    ASSERT_TRUE(make_private_folder(leases));
    auto lease = lock_file_exclusive(leases / (build_auth_config().value().credential_key + ".lock"));
    ASSERT_TRUE(lease);

    start_and_stop();

    EXPECT_TRUE(left.all_there());
    EXPECT_TRUE(fs::exists(left.workspaces[0] / "exports" / "0123456789abcdef0123456789abcdef" / "report.html"));
}

} // namespace
} // namespace vade
