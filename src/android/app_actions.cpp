/*
 * Turns one requested app action into a fixed shell command and runs it on the phone only while
 * the phone is still listed and still in the confirmed user. It then judges Android's reply.
 * Package names and users are validated, and protected packages and unlisted permissions are
 * refused, before any command exists. After the action runs, disable, enable and uninstall are
 * checked against a fresh package listing, and the user is checked once more.
 * check_app_action_analysis lets a caller require that the latest security analysis names the
 * package in the same user with no protection reason.
 */
#include "android/app_actions.h"

#include <algorithm>
#include <array>

#include "android/android_target.h"
#include "android/phone_values.h"
#include "base/ascii.h"
#include "base/lines.h"
#include "base/white_space.h"

namespace vade {
namespace {

constexpr const char* app_or_user_invalid = "Aplicativo ou perfil inválido.";
constexpr const char* protected_package = "Este componente essencial do Android está protegido. Abra os detalhes para inspeção.";
constexpr const char* choose_permission = "Selecione a permissão a revogar.";
constexpr const char* permission_refused = "Permissão não autorizada para esta operação.";
constexpr const char* user_changed_before = "O perfil Android mudou. Analise novamente.";
constexpr const char* user_changed_after_confirm = "O perfil Android mudou após a confirmação.";
constexpr const char* user_changed_during = "O perfil mudou durante a ação. Atualize a análise.";
constexpr const char* android_refused = "O Android recusou a ação. Confira as permissões e o estado do aplicativo.";
constexpr const char* removal_unconfirmed = "Remoção não confirmada pelo Android. Atualize a análise.";
constexpr const char* final_state_unconfirmed =
    "Não foi possível confirmar o estado final do aplicativo. Atualize a análise.";
constexpr const char* app_not_found = "O aplicativo não foi encontrado no perfil atual.";
constexpr const char* app_protected_by_android =
    "O Android protege este aplicativo (administrador, teclado, tela inicial ou componente persistente). Abra os "
    "detalhes no aparelho.";

// Every action except details and enable is refused for these names. Matching is exact, so a
// package that only starts with one of these names is not covered.
constexpr std::array<std::string_view, 12> protected_packages = {
    "android",
    "com.android.systemui",
    "com.android.settings",
    "com.android.phone",
    "com.android.providers.settings",
    "com.android.providers.telephony",
    "com.google.android.gms",
    "com.google.android.gsf",
    "com.android.permissioncontroller",
    "com.google.android.permissioncontroller",
    "com.android.packageinstaller",
    "com.google.android.packageinstaller",
};

// Only these permissions may be revoked. The match is exact and case-sensitive against the
// caller's text.
constexpr std::array<std::string_view, 13> revocable_permissions = {
    "android.permission.CAMERA",
    "android.permission.RECORD_AUDIO",
    "android.permission.ACCESS_FINE_LOCATION",
    "android.permission.ACCESS_COARSE_LOCATION",
    "android.permission.READ_CONTACTS",
    "android.permission.WRITE_CONTACTS",
    "android.permission.READ_SMS",
    "android.permission.SEND_SMS",
    "android.permission.READ_CALL_LOG",
    "android.permission.READ_PHONE_STATE",
    "android.permission.READ_EXTERNAL_STORAGE",
    "android.permission.WRITE_EXTERNAL_STORAGE",
    "android.permission.POST_NOTIFICATIONS",
};

// These are matched as substrings of the lower-cased output, so "SecurityException" or "Failure
// [DELETE_FAILED...]" both count as a refusal.
constexpr std::array<std::string_view, 6> refusal_patterns = {
    "securityexception", "permission denial", "failure [", "not allowed", "unknown command", "exception occurred",
};

// Exact element equality; a prefix or a case variant does not match.
bool contains(auto const& table, std::string_view value) {
    return std::ranges::find(table, value) != table.end();
}

// Exit code, refusal patterns and "error:"/"usage:" lines.
bool android_accepted(const ToolOutput& output) {
    if (output.code != 0) return false;
    // The two streams are joined with a newline, so the end of stdout and the start of stderr
    // cannot run together into a false match. Lower-casing lets the lower-case patterns match any
    // capitalisation.
    const std::string joined = ascii_lower(output.stdout + "\n" + output.stderr);
    for (auto pattern : refusal_patterns)
        if (joined.find(pattern) != std::string::npos) return false;
    for (auto line : split_lines(joined)) {
        // Leading whitespace is skipped, so an indented "  Error: unknown package" still counts as
        // a refusal, while "error:" in the middle of a line does not.
        auto start = line.find_first_not_of(" \t\r\f\v");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (line.starts_with("error:") || line.starts_with("usage:")) return false;
    }
    return true;
}

// Runs the listing check first, then reads the user. On any failure it stores the reason in
// `error` and returns false. The `changed` sentence lets each stage report its own wording when
// only the user differs.
bool user_still(const OutsideTools& tools, const Target& target, std::uint32_t user, std::string& error,
                const char* changed) {
    if (auto ok = require_android_target(tools, target); !ok) return error = ok.error(), false;
    auto now = current_android_user(tools, target);
    if (!now) return error = now.error(), false;
    if (*now != user) return error = changed, false;
    return true;
}

} // namespace

std::expected<std::vector<std::string>, std::string> build_app_action_command(
    AppAction action, std::string_view package_view, std::uint32_t user, const std::optional<std::string>& permission) {
    // The user range and the package name are checked before anything else, because both are
    // placed into the shell command.
    if (user > max_android_user || !is_valid_package_name(package_view))
        return std::unexpected(std::string(app_or_user_invalid));
    // Details and enable are the only actions still allowed on protected packages.
    if (action != AppAction::details && action != AppAction::enable && contains(protected_packages, package_view))
        return std::unexpected(std::string(protected_package));
    if (action == AppAction::revoke_permission) {
        // A revoke without a permission and a revoke of an unlisted permission get two different
        // sentences.
        if (!permission) return std::unexpected(std::string(choose_permission));
        if (!contains(revocable_permissions, *permission)) return std::unexpected(std::string(permission_refused));
    }
    // Both strings are shared by every branch, and each one becomes its own argument.
    const std::string n = user_id_text(user);
    const std::string p(package_view);
    switch (action) {
    case AppAction::details:
        // Opens the app's settings screen in that user. The data URI is the package with a
        // "package:" prefix, for example "package:com.example.app".
        return std::vector<std::string>{"am", "start", "--user", n, "-a",
                                        "android.settings.APPLICATION_DETAILS_SETTINGS", "-d", "package:" + p};
    case AppAction::force_stop: return std::vector<std::string>{"am", "force-stop", "--user", n, p};
    case AppAction::disable: return std::vector<std::string>{"pm", "disable-user", "--user", n, p};
    case AppAction::enable: return std::vector<std::string>{"pm", "enable", "--user", n, p};
    case AppAction::uninstall: return std::vector<std::string>{"pm", "uninstall", "--user", n, p};
    case AppAction::deny_overlay:
        return std::vector<std::string>{"cmd", "appops", "set", "--user", n, p, "SYSTEM_ALERT_WINDOW", "deny"};
    case AppAction::deny_install:
        return std::vector<std::string>{"cmd", "appops", "set", "--user", n, p, "REQUEST_INSTALL_PACKAGES", "deny"};
    // The permission is dereferenced only here, after the earlier check has guaranteed it is
    // present and listed.
    case AppAction::revoke_permission: return std::vector<std::string>{"pm", "revoke", "--user", n, p, *permission};
    }
    // Reached only for an action value outside the enumerators.
    return std::unexpected(std::string(app_or_user_invalid));
}

std::expected<void, std::string> android_profile_check_task(const OutsideTools& tools, const Target& target,
                                                            std::uint32_t user) {
    std::string error;
    if (!user_still(tools, target, user, error, user_changed_before)) return std::unexpected(error);
    return {};
}

std::expected<ToolOutput, std::string> android_app_action(const OutsideTools& tools, const Target& target,
                                                          AppAction action, std::string_view package,
                                                          std::uint32_t user,
                                                          const std::optional<std::string>& permission) {
    // The command is built before any adb run, so refused input never reaches the phone.
    auto command = build_app_action_command(action, package, user, permission);
    if (!command) return std::unexpected(command.error());
    std::string error;
    // The check is repeated after the confirmation, because the phone or the user may have changed
    // while the page waited.
    if (!user_still(tools, target, user, error, user_changed_after_confirm)) return std::unexpected(error);

    // Each command word is a separate adb argument after "shell".
    std::vector<std::string> args{"shell"};
    args.insert(args.end(), command->begin(), command->end());
    auto output = run_adb_for_target(tools, target, args, app_action_timeout_seconds);
    if (!output) return std::unexpected(output.error());
    if (auto ok = check_app_action_output(action, *output); !ok) return std::unexpected(ok.error());

    // The listing is filtered with -d after disable and with -e after enable, so the package must
    // appear in it. After uninstall the listing is unfiltered, and the package must be absent. For
    // example, after disable, "pm list packages -d --user 0" must contain a line for the package.
    if (action == AppAction::disable || action == AppAction::enable || action == AppAction::uninstall) {
        std::vector<std::string> list{"shell", "pm", "list", "packages"};
        if (action == AppAction::disable) list.push_back("-d");
        if (action == AppAction::enable) list.push_back("-e");
        list.insert(list.end(), {"--user", user_id_text(user)});
        auto listing = run_adb_for_target(tools, target, list, app_listing_timeout_seconds);
        if (!listing) return std::unexpected(listing.error());
        if (auto ok = confirm_app_final_state(action, package, *listing); !ok) return std::unexpected(ok.error());
    }

    // The final user check runs even after a confirmed final state. A change here fails the call,
    // but the action has already happened and is not undone.
    if (!user_still(tools, target, user, error, user_changed_during)) return std::unexpected(error);
    // The action's own output is returned, not the confirmation listing.
    return std::move(*output);
}

std::expected<void, std::string> check_app_action_output(AppAction action, const ToolOutput& output) {
    if (!android_accepted(output)) return std::unexpected(std::string(android_refused));
    if (action == AppAction::uninstall) {
        // Uninstall also needs a stdout line that is exactly "Success" once trimmed. A reply that
        // passes the refusal checks but lacks this line is not taken as a removal.
        auto lines = split_lines(output.stdout);
        if (std::ranges::none_of(lines, [](std::string_view l) { return trim_white_space(l) == "Success"; }))
            return std::unexpected(std::string(removal_unconfirmed));
    }
    return {};
}

std::expected<void, std::string> confirm_app_final_state(AppAction action, std::string_view package,
                                                         const ToolOutput& listing) {
    if (!android_accepted(listing)) return std::unexpected(std::string(android_refused));
    bool listed = false;
    for (auto line : split_lines(listing.stdout)) {
        line = trim_white_space(line);
        if (!line.starts_with("package:")) continue;
        // Drops the 8-character "package:" prefix and compares only the first word. So
        // "package:com.a installer=x" matches com.a, but com.ab does not.
        auto words = split_white_space(line.substr(8));
        if (!words.empty() && words.front() == package) listed = true;
    }
    // The app should be listed after disable and enable, and absent after uninstall.
    const bool wanted = action != AppAction::uninstall;
    if (listed != wanted) return std::unexpected(std::string(final_state_unconfirmed));
    return {};
}

std::expected<void, std::string> check_app_action_analysis(const json& analysis, std::string_view package,
                                                           std::uint32_t user) {
    // userId may be stored as signed or unsigned, and either kind is compared with `user`. A
    // missing, non-integer or negative value never matches and is reported as a changed user.
    const json* user_id = analysis.is_object() && analysis.contains("userId") ? &analysis["userId"] : nullptr;
    const bool same_user = user_id && user_id->is_number_integer() &&
                           (user_id->is_number_unsigned() ? user_id->get<std::uint64_t>() == user
                                                          : user_id->get<std::int64_t>() == std::int64_t(user));
    if (!same_user) return std::unexpected(std::string(user_changed_before));
    auto apps = analysis.find("apps");
    if (apps == analysis.end() || !apps->is_array()) return std::unexpected(std::string(app_not_found));
    for (const auto& app : *apps) {
        // Entries that are not objects, or that lack a matching string packageName, are skipped.
        if (!app.is_object()) continue;
        auto name = app.find("packageName");
        if (name == app.end() || !name->is_string() || name->get_ref<const std::string&>() != package) continue;
        auto reason = app.find("protectedReason");
        // The first entry for the package decides. Its protectedReason must be present and null,
        // so a missing key counts as protected.
        if (reason == app.end() || !reason->is_null()) return std::unexpected(std::string(app_protected_by_android));
        return {};
    }
    // Reached when no entry names the package, including when the apps array is empty.
    return std::unexpected(std::string(app_not_found));
}

} // namespace vade
