// Hands a shell backend what it serves: page calls go through the access
// check to the command surface, app-protocol requests to the asset store
// under the pages' policy. The objects must outlive the shell's event loop.
#pragma once

#include "platform/shell.h"
#include "shell/acl.h"
#include "shell/asset_store.h"
#include "shell/commands.h"

namespace vade {

void connect_shell(Shell& shell, const Acl& acl, const CommandSurface& surface, const AssetStore& store);

} // namespace vade
