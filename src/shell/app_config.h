// The application's fixed configuration: who it is, how its window looks and
// which content security policy its pages run under. Compiled in; nothing
// here is read at run time. The policy's text comes from the pages' build
// (web/scripts/content-security-policy.mjs), which the page tests serve too.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vade {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;   // also the per-user data folder's name and the vault's service
    std::string_view description;
    std::string_view component_name;
    std::string_view authors;
};

const AppIdentity& app_identity();

// The one configured window, "main". The update lab opens "updater" from a copy.
WindowConfig main_window_config();

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view updater_window_label = "updater";

// The pages' policy, before any script hash; directive 7 admits the IPC
// transport at ipc_origin.
std::string content_security_policy(std::string_view ipc_origin);

// The policy with one hash source ('sha256-…') per script hash appended to
// its script-src directive, in the order given.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

} // namespace vade
