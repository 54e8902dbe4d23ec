/*
 * Installs the shell's two callbacks: page calls go to dispatch_invoke, and app-protocol paths go
 * to serve_app_request with a policy computed once from the IPC origin.
 */
#include "shell/shell_wiring.h"

#include "shell/app_config.h"

namespace vade {

void connect_shell(Shell& shell, const Acl& acl, const CommandSurface& surface, const AssetStore& store) {
    shell.set_invoke_handler(
        [&shell, &acl, &surface](Invoke call) { dispatch_invoke(acl, shell, surface, std::move(call)); });
    shell.set_asset_resolver([&store, policy = content_security_policy(shell.ipc_origin())](std::string_view path) {
        return serve_app_request(store, path, policy);
    });
}

} // namespace vade
