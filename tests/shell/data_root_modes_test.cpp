// What an older version, or the usual umask, left readable under the data
// root is brought back to this user alone when the workbench starts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

#include "platform/dirs.h"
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
    fs::permissions(outside.path(), fs::perms(0755));
    fs::create_symlink(outside.path() / "mine.txt", ws / "link");
    fs::create_directory_symlink(outside.path(), root / "folder-link");
    ::umask(old_mask);

    std::vector<std::string> args{"/bin/true"};
    auto probe = ChildProcess::spawn(VADE_STOP_PROBE, args);
    ASSERT_TRUE(probe);
    std::string seen;
    ASSERT_TRUE(testing::wait_for_line(probe->stdout_fd(), seen, "ready")) << seen;
    ASSERT_EQ(::kill(probe->pid(), SIGTERM), 0);
    (void)probe->wait();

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
    };
    for (const auto& w : wants) EXPECT_EQ(mode_of(w.path), w.mode) << w.path;
    EXPECT_TRUE(fs::is_symlink(ws / "link"));
    EXPECT_EQ(mode_of(outside.path()), 0755u);
}

} // namespace
} // namespace vade
