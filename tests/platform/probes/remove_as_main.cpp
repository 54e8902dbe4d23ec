// Removes a tree as an ordinary user would: drops to the uid given (also as
// the gid, with no supplementary groups), then removes the entry `name` of
// `folder` as the workbench's sweep does, or, with "private" after it, makes
// the tree `folder`/`name` private as the workbench's start does. Arguments:
// uid ("-" to stay who it is), folder, name[, "private"]. Ends with 0 when
// the walk met no error, its errno when it did, 100 when the drop failed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <unistd.h>

#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const bool tighten = argc == 5;
    if (tighten && std::strcmp(argv[4], "private") != 0) return 2;
    if (std::strcmp(argv[1], "-") != 0) {
        const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 100;
        if (::setuid(0) == 0) return 100;   // the drop must not be undoable
    }
    if (tighten) {
        auto made = vade::make_tree_private(std::filesystem::path(argv[2]) / argv[3]);
        if (!made) return made.error().error ? made.error().error : 102;
        return 0;
    }
    auto folder = vade::Folder::open(argv[2]);
    if (!folder) return folder.error().error ? folder.error().error : 101;
    auto removed = folder->remove_tree(argv[3]);
    if (!removed) return removed.error().error ? removed.error().error : 102;
    return 0;
}
