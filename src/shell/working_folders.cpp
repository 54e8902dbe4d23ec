/*
 * Clears the working folders of every technician's workspace in the data root at start-up, walking
 * workspaces/<technician>/<workspace_leaf> and emptying each of the three working-folder parents
 * found there.
 */
#include "shell/working_folders.h"

#include <string>
#include <string_view>

#include "iphone/iphone_reads.h"
#include "iphone/restore_job.h"
#include "platform/files.h"
#include "records/pdf_print.h"
#include "records/store.h"

namespace vade {

void remove_unowned_working_folders(const AuthLease&, const std::filesystem::path& data_dir) {
    auto root = Folder::open_as_named(data_dir);
    if (!root) return;
    auto workspaces = root->open_folder(std::string(workspaces_folder));
    if (!workspaces) return;
    auto technicians = workspaces->entry_names();
    if (!technicians) return;
    for (const auto& technician : *technicians) {
        auto workspace = workspaces->open_folder(std::filesystem::path(technician) / workspace_leaf);
        if (!workspace) continue;
        // A missing folder or unreadable listing at any level skips only that branch, and each
        // removal's result is discarded, so one stuck entry does not stop the rest.
        for (std::string_view parent : {pdf_working_folders, restore_cache_folders, iphone_log_folders}) {
            auto folder = workspace->open_folder(std::string(parent));
            if (!folder) continue;
            auto names = folder->entry_names();
            if (!names) continue;
            for (const auto& name : *names) (void)folder->remove_tree(name);
        }
    }
}

} // namespace vade
