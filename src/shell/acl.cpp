/*
 * Builds the command permission table by turning command names into permission identifiers and
 * back. A capability lists permission identifiers; add_capability maps each one to its command
 * through command_of_permission and stores one entry per command and window. allowed scans those
 * entries under a shared lock, while add_capability appends under a unique lock, so lookups and a
 * later grant can run on different threads. The constructor adds the two built-in capabilities,
 * and verified_local_updater_capability builds the grant the update lab may add later.
 */
#include "shell/acl.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "shell/command_names.h"

namespace vade {
namespace {

// The shell's own commands that the pages' title bar and event subscriptions use.
constexpr std::array<std::string_view, 10> framework_commands{
    "plugin:event|listen",          "plugin:event|unlisten",        "plugin:window|close",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_fullscreen", "plugin:window|is_maximized",
    "plugin:window|minimize",       "plugin:window|set_fullscreen", "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// Every underscore becomes a hyphen, e.g. "set_fullscreen" gives "set-fullscreen".
std::string kebab(std::string_view snake) {
    std::string out(snake);
    std::ranges::replace(out, '_', '-');
    return out;
}

// "plugin:window|set_fullscreen" -> "core:window:allow-set-fullscreen"
std::string framework_permission(std::string_view command) {
    // The plugin name lies between the first ':' and the '|', which every entry of
    // framework_commands has.
    auto colon = command.find(':');
    auto bar = command.find('|');
    // For "plugin:event|listen", colon is 6 and bar is 12, so substr(7, 5) is "event" and the
    // result is "core:event:allow-listen".
    return "core:" + std::string(command.substr(colon + 1, bar - colon - 1)) + ":allow-" + kebab(command.substr(bar + 1));
}

std::vector<std::string> framework_permissions() {
    std::vector<std::string> out;
    for (auto c : framework_commands) out.push_back(framework_permission(c));
    return out;
}

// e.g. "workspace_request" gives "allow-workspace-request".
std::string app_permission(std::string_view command) { return "allow-" + kebab(command); }

Capability main_capability() {
    Capability c{"main", {"main"}, {}, true};
    for (auto name : application_commands) c.permissions.push_back(app_permission(name));
    for (auto& p : framework_permissions()) c.permissions.push_back(p);
    return c;
}

Capability updater_capability() {
    Capability c{"updater", {"updater"}, {}, true};
    for (auto name : update_lab_commands) c.permissions.push_back(app_permission(name));
    for (auto& p : framework_permissions()) c.permissions.push_back(p);
    return c;
}

} // namespace

// Gives window "updater" the application commands only; its framework permissions already come
// from the built-in "updater" capability.
Capability verified_local_updater_capability() {
    Capability c{"verified-local-updater", {"updater"}, {}, true};
    for (auto name : application_commands) c.permissions.push_back(app_permission(name));
    return c;
}

// Rebuilds each candidate identifier and compares in table order, application commands first, so a
// name present in two tables resolves by the first match.
std::expected<std::string, std::string> command_of_permission(std::string_view permission) {
    for (auto name : application_commands)
        if (permission == app_permission(name)) return std::string(name);
    for (auto name : update_lab_commands)
        if (permission == app_permission(name)) return std::string(name);
    for (auto name : framework_commands)
        if (permission == framework_permission(name)) return std::string(name);
    return std::unexpected("unknown permission " + std::string(permission));
}

Acl::Acl() {
    // Any unknown identifier here would only leave that capability's entries out.
    for (const auto& c : {main_capability(), updater_capability()}) {
        auto added = add_capability(c);
        (void)added;   // built from the same names command_of_permission knows
    }
}

std::expected<void, std::string> Acl::add_capability(const Capability& capability) {
    // Entries are collected before the lock and appended only after every permission resolved, so
    // a failing permission leaves entries_ untouched. A capability with no windows adds nothing,
    // and repeated grants just add duplicate entries.
    std::vector<Entry> fresh;
    for (const auto& p : capability.permissions) {
        auto command = command_of_permission(p);
        if (!command) return std::unexpected(command.error());
        for (const auto& w : capability.windows) fresh.push_back({*command, w, capability.local_only});
    }
    std::unique_lock lock(mu_);
    entries_.insert(entries_.end(), fresh.begin(), fresh.end());
    return {};
}

// A page from the app origin passes any matching entry; any other page passes only entries whose
// local_only is false. With the capabilities built here, all local_only, a foreign page is refused
// every command.
bool Acl::allowed(std::string_view command, std::string_view window, bool local_origin) const {
    std::shared_lock lock(mu_);
    return std::ranges::any_of(entries_, [&](const Entry& e) {
        return e.command == command && e.window == window && (local_origin || !e.local_only);
    });
}

// e.g. "Command x not allowed by ACL" for command "x".
std::string Acl::refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

} // namespace vade
