#include "platform/creation_mask.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

int fail_with(int code, const char* what, unsigned mode) {
    std::fprintf(stderr, "%s: %o\n", what, mode);
    return code;
}

// Under a user's umask of 027, a process that keeps its files private makes
// its own (as the web engine makes them) 0600, while a report saved for the
// technician and a file made by a program it starts get the user's 0640. In
// a process of its own: the umask is the whole process's.
TEST(CreationMask, OwnFilesArePrivateAndTheUsersKeepTheirUmask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir dir;
    // The death test runs this body again in a new process, with a folder of
    // its own that no destructor removes there: the checks answer a code, and
    // the folder goes before the process ends.
    auto checks = [&dir]() -> int {
        ::umask(027);
        keep_created_files_private();
        const fs::path own = dir.path() / "local-storage";
        ::close(::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (mode_of(own) != 0600) return fail_with(2, "own file", mode_of(own));

        const fs::path report = dir.path() / "report.pdf";
        if (!replace_file_atomically(report, "%PDF-1.7")) return fail_with(3, "report not written", 0);
        if (mode_of(report) != 0640) return fail_with(4, "report", mode_of(report));

        const fs::path made = dir.path() / "made-by-a-tool";
        auto tool = ChildProcess::spawn("/usr/bin/touch", std::vector<std::string>{made.string()});
        if (!tool || tool->wait() != 0) return fail_with(5, "tool did not run", 0);
        if (mode_of(made) != 0640) return fail_with(6, "tool's file", mode_of(made));

        const mode_t now = ::umask(0);
        if (now != 077) return fail_with(7, "umask afterwards", now);
        return 0;
    };
    EXPECT_EXIT(
        {
            const int code = checks();
            std::error_code ec;
            fs::remove_all(dir.path(), ec);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vade
