// Which window may call which command. Built from two capabilities ("main"
// and "updater") and changed at most once at run time, when the update lab
// finds that it is itself the current verified release.
#pragma once

#include <expected>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vade {

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;       // window labels, matched by equality
    std::vector<std::string> permissions;   // "allow-workspace-request", "core:window:allow-minimize" ...
    bool local_only = true;                 // only pages served from the app origin
};

// The grant the update lab adds to window "updater" for the workbench commands.
Capability verified_local_updater_capability();

class Acl {
public:
    // The two built-in capabilities.
    Acl();

    // True when a webview of `window`, showing a page that is (or is not)
    // served from the app origin, may call `command`.
    bool allowed(std::string_view command, std::string_view window, bool local_origin) const;

    // Adds a capability; fails, changing nothing, when a permission names no known command.
    std::expected<void, std::string> add_capability(const Capability& capability);

    // Refusal text of a command the tables do not allow.
    static std::string refusal(std::string_view command);

private:
    struct Entry {
        std::string command;
        std::string window;
        bool local_only;
    };
    mutable std::shared_mutex mu_;
    std::vector<Entry> entries_;
};

// The command a permission identifier allows, or nothing for an unknown one.
std::expected<std::string, std::string> command_of_permission(std::string_view permission);

} // namespace vade
