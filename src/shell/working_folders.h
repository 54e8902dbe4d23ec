// Working folders a crash left behind: a print's copy of the report with its
// browser profile, a restore's cache, a log read's copies of a phone's logs.
// Each belongs to one job of the process that made it and is removed when
// that job ends; a process killed meanwhile leaves it for good unless the
// next start clears it.
#pragma once

#include <filesystem>

#include "auth/credential_vault.h"

namespace vade {

// Removes everything beneath the working-folder parents ("exports",
// "restore-cache", "iphone-logs") of every technician's workspace folder
// under `data_dir`; the parents stay. No link is followed, on the way or
// beneath, so nothing outside the data root is touched; what cannot be
// removed is passed over. Only while `held` is this process's sign-in lease
// (no other workbench then runs on this data root) and before any job can
// start: then none of these folders is anyone's.
void remove_unowned_working_folders(const AuthLease& held, const std::filesystem::path& data_dir);

} // namespace vade
