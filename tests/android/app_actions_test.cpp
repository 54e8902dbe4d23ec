/*
 * Tests the Android app-action layer. build_app_action_command turns an action, a package, a user
 * and an optional permission into a list of shell words or a Portuguese error. android_app_action
 * runs those words on a ScriptedPhone and judges Android's output; after disable, enable and
 * uninstall it also runs a package listing. The user is checked before and after the action, and
 * check_app_action_analysis checks an earlier analysis reply. Each test walks a table of Case rows
 * and compares the argv, the error text, or the calls the scripted tools recorded.
 */
#include "android/app_actions.h"

#include <gtest/gtest.h>

#include "android/scripted_phone.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;
using Args = std::vector<std::string>;

TEST(AppActionCommand, EachActionsArguments) {
    // Every case receives this permission, yet only the revoke_permission argv contains it, so the
    // other actions ignore a valid permission.
    const std::optional<std::string> camera = "android.permission.CAMERA";
    struct Case {
        AppAction action;
        const char* package;
        Args args;
    };
    // The user number always follows "--user" as its own word, and the package is a separate final
    // word, except for appops, where the operation name and "deny" come after the package.
    const Case cases[] = {
        {AppAction::details, "com.android.settings",
         {"am", "start", "--user", "10", "-a", "android.settings.APPLICATION_DETAILS_SETTINGS", "-d",
          "package:com.android.settings"}},
        {AppAction::force_stop, "com.whatsapp", {"am", "force-stop", "--user", "10", "com.whatsapp"}},
        {AppAction::disable, "com.whatsapp", {"pm", "disable-user", "--user", "10", "com.whatsapp"}},
        {AppAction::enable, "com.android.systemui", {"pm", "enable", "--user", "10", "com.android.systemui"}},
        {AppAction::uninstall, "com.whatsapp", {"pm", "uninstall", "--user", "10", "com.whatsapp"}},
        {AppAction::deny_overlay, "com.whatsapp",
         {"cmd", "appops", "set", "--user", "10", "com.whatsapp", "SYSTEM_ALERT_WINDOW", "deny"}},
        {AppAction::deny_install, "com.whatsapp",
         {"cmd", "appops", "set", "--user", "10", "com.whatsapp", "REQUEST_INSTALL_PACKAGES", "deny"}},
        {AppAction::revoke_permission, "com.whatsapp",
         {"pm", "revoke", "--user", "10", "com.whatsapp", "android.permission.CAMERA"}},
    };
    for (const auto& c : cases) {
        auto got = build_app_action_command(c.action, c.package, 10, camera);
        // ASSERT stops at the first case that fails to build, printing its package and the error,
        // so the EXPECT below never dereferences an empty result.
        ASSERT_TRUE(got) << c.package << ": " << got.error();
        EXPECT_EQ(*got, c.args);
    }
}

TEST(AppActionCommand, Refusals) {
    constexpr const char* invalid = "Aplicativo ou perfil inválido.";
    constexpr const char* guarded = "Este componente essencial do Android está protegido. Abra os detalhes para inspeção.";
    struct Case {
        AppAction action;
        std::string package;
        std::uint32_t user;
        std::optional<std::string> permission;
        const char* error;
    };
    // From the rows: user 100001 is refused, while the check below accepts 100000. A package with
    // ";", "$(", a space, a leading digit, or 257 characters is invalid. Guarded system packages
    // are refused before the permission is looked at. Revoking needs a permission from an
    // allow-list that is case-sensitive, so the lowercase "camera" fails while "CAMERA" passed in
    // the test above.
    const Case cases[] = {
        {AppAction::force_stop, "com.whatsapp", 100001, std::nullopt, invalid},
        {AppAction::details, "com.whatsapp;reboot", 0, std::nullopt, invalid},
        {AppAction::details, "com.x$(id)", 0, std::nullopt, invalid},
        {AppAction::details, "com.x y", 0, std::nullopt, invalid},
        {AppAction::details, "1com.x", 0, std::nullopt, invalid},
        {AppAction::details, std::string(257, 'a'), 0, std::nullopt, invalid},
        {AppAction::force_stop, "com.google.android.gms", 0, std::nullopt, guarded},
        {AppAction::uninstall, "android", 0, std::nullopt, guarded},
        {AppAction::revoke_permission, "com.android.settings", 0, "android.permission.CAMERA", guarded},
        {AppAction::revoke_permission, "com.whatsapp", 0, std::nullopt, "Selecione a permissão a revogar."},
        {AppAction::revoke_permission, "com.whatsapp", 0, "android.permission.BODY_SENSORS",
         "Permissão não autorizada para esta operação."},
        {AppAction::revoke_permission, "com.whatsapp", 0, "android.permission.camera",
         "Permissão não autorizada para esta operação."},
    };
    for (const auto& c : cases) {
        auto got = build_app_action_command(c.action, c.package, c.user, c.permission);
        ASSERT_FALSE(got) << c.package;
        // The message must match exactly, which pins both the order of checks and the user-facing
        // text.
        EXPECT_EQ(got.error(), c.error) << c.package;
    }
    // A permission given to another action is not looked at.
    EXPECT_TRUE(build_app_action_command(AppAction::force_stop, "com.whatsapp", 100000, "x y"));
}

// What Android printed, judged: the action's output, then the listing.
TEST(AppAction, OutputsAndFinalStates) {
    // Any sign of rejection collapses into this one message: a nonzero exit, an exception, a
    // Failure bracket, a Usage line, or an Error line.
    constexpr const char* refused = "O Android recusou a ação. Confira as permissões e o estado do aplicativo.";
    constexpr const char* unconfirmed = "Não foi possível confirmar o estado final do aplicativo. Atualize a análise.";
    struct Case {
        const char* name;
        AppAction action;
        ToolOutput output;
        std::optional<ToolOutput> listing;   // none: no listing may run
        std::expected<void, std::string> result;
    };
    // Only disable, enable and uninstall consult a listing. A package counts as listed only as the
    // whole token "package:<name>", possibly indented and followed by fields such as installer=,
    // so "com.whatsappx" does not count. Uninstall must print "Success" before the listing runs. A
    // SecurityException on stderr is a refusal even with exit status 0.
    const Case cases[] = {
        {"details starts the screen", AppAction::details, {0, "Starting: Intent { act=... }\n", ""}, std::nullopt, {}},
        {"force stop", AppAction::force_stop, {0, "", ""}, std::nullopt, {}},
        {"disable listed as disabled", AppAction::disable,
         {0, "Package com.whatsapp new state: disabled-user\n", ""}, ToolOutput{0, "package:com.whatsapp\n", ""}, {}},
        {"disable missing from the disabled list", AppAction::disable, {0, "new state: disabled-user\n", ""},
         ToolOutput{0, "package:com.other\n", ""}, std::unexpected(unconfirmed)},
        {"a longer name does not count", AppAction::enable, {0, "", ""},
         ToolOutput{0, "package:com.whatsappx\n", ""}, std::unexpected(unconfirmed)},
        {"enable listed with an installer", AppAction::enable, {0, "", ""},
         ToolOutput{0, "  package:com.whatsapp  installer=com.android.vending\n", ""}, {}},
        {"uninstall gone", AppAction::uninstall, {0, "Success\n", ""}, ToolOutput{0, "package:com.other\n", ""}, {}},
        {"uninstall still listed", AppAction::uninstall, {0, "Success\n", ""},
         ToolOutput{0, "package:com.whatsapp\n", ""}, std::unexpected(unconfirmed)},
        {"uninstall without Success", AppAction::uninstall, {0, "Done\n", ""}, std::nullopt,
         std::unexpected("Remoção não confirmada pelo Android. Atualize a análise.")},
        {"uninstall failure bracket", AppAction::uninstall, {0, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", ""},
         std::nullopt, std::unexpected(refused)},
        {"security exception with exit 0", AppAction::force_stop,
         {0, "", "java.lang.SecurityException: Permission Denial\n"}, std::nullopt, std::unexpected(refused)},
        {"exit 1", AppAction::force_stop, {1, "", ""}, std::nullopt, std::unexpected(refused)},
        {"usage line", AppAction::deny_overlay, {0, "  Usage: appops set ...\n", ""}, std::nullopt,
         std::unexpected(refused)},
        {"error line", AppAction::revoke_permission, {0, "", "\tError: bad permission\n"}, std::nullopt,
         std::unexpected(refused)},
        {"listing refused", AppAction::disable, {0, "", ""}, ToolOutput{0, "", "Exception occurred while ...\n"},
         std::unexpected(refused)},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        // These inputs built successfully in the first test, so the dereference holds; user 0
        // matches the listing key below.
        auto command = *build_app_action_command(c.action, "com.whatsapp", 0, "android.permission.CAMERA");
        std::string key = shell;
        // Joining the words with trailing spaces and dropping the last one gives, for example,
        // shell + "am force-stop --user 0 com.whatsapp".
        for (const auto& a : command) key += a + " ";
        key.pop_back();
        p.tools.on(key, c.output);
        // Disable is confirmed against the disabled list (-d), enable against the enabled list
        // (-e), and uninstall against the full list with no flag.
        const char* flag = c.action == AppAction::disable ? "-d " : c.action == AppAction::enable ? "-e " : "";
        const std::string listing_key = std::string(shell) + "pm list packages " + flag + "--user 0";
        if (c.listing) p.tools.on(listing_key, *c.listing);
        auto got = android_app_action(p, phone, c.action, "com.whatsapp", 0, "android.permission.CAMERA");
        if (c.result) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            // On success the action's own stdout is returned unchanged, not the listing's.
            EXPECT_EQ(got->stdout, c.output.stdout) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.result.error()) << c.name;
        }
        const bool listed = std::ranges::count(p.tools.calls, listing_key) > 0;
        EXPECT_EQ(listed, c.listing.has_value()) << c.name;
        // The command travels as separate words after "shell".
        Args sent{"-t", "3", "shell"};
        sent.insert(sent.end(), command.begin(), command.end());
        // The argv must appear exactly once, as separate words after the "-t", "3", "shell"
        // prefix, so the action is sent once and never as one joined string.
        EXPECT_EQ(std::ranges::count(p.tools.argvs, sent), 1) << c.name;
    }
}

TEST(AppAction, UserChecksBeforeAndAfter) {
    struct Case {
        const char* name;
        std::vector<const char*> users;   // what "am get-current-user" answers, call by call
        std::string error;
        std::size_t actions;              // action commands run
    };
    // In the first row the check before the action already reads 10 against the confirmed 0, so no
    // action runs. In the second, 0 lets the action run once, and the later 10 turns its result
    // into an error. A non-numeric answer stops everything before the action.
    const Case cases[] = {
        {"changed after the confirmation", {"10\n"}, "O perfil Android mudou após a confirmação.", 0},
        {"changed during the action", {"0\n", "10\n"}, "O perfil mudou durante a ação. Atualize a análise.", 1},
        {"unreadable", {"abc\n"}, "Perfil Android indisponível.", 0},
    };
    for (const auto& c : cases) {
        ScriptedPhone p(false);
        for (auto u : c.users) p.tools.on(std::string(shell) + "am get-current-user", u);
        p.tools.on(std::string(shell) + "am force-stop --user 0 com.whatsapp", "");
        auto got = android_app_action(p, phone, AppAction::force_stop, "com.whatsapp", 0, std::nullopt);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
        EXPECT_EQ(std::ranges::count(p.tools.calls, std::string(shell) + "am force-stop --user 0 com.whatsapp"),
                  static_cast<long>(c.actions))
            << c.name;
    }
    ScriptedPhone p(false);
    p.tools.on(std::string(shell) + "am get-current-user", "10\n");
    // The standalone check compares the phone's current user with the one given: 10 against 0
    // fails, and 10 against 10 passes.
    EXPECT_EQ(android_profile_check_task(p, phone, 0).error(), "O perfil Android mudou. Analise novamente.");
    EXPECT_TRUE(android_profile_check_task(p, phone, 10));
}

TEST(AppActionAnalysis, TheAnalysedAppMustStillBeChangeable) {
    constexpr const char* changed = "O perfil Android mudou. Analise novamente.";
    constexpr const char* missing = "O aplicativo não foi encontrado no perfil atual.";
    constexpr const char* guarded =
        "O Android protege este aplicativo (administrador, teclado, tela inicial ou componente persistente). Abra os "
        "detalhes no aparelho.";
    struct Case {
        const char* reply;
        std::expected<void, std::string> result;
    };
    // userId must be the integer equal to the asked user: 0.0, "0", 10 or a missing key all mean
    // the profile changed. A missing or non-array "apps", or no matching package, means the app is
    // missing. A matching entry must carry protectedReason null: a string or an absent key counts
    // as protected. With duplicates, a null-reason entry is enough even if a later one has a
    // reason.
    const Case cases[] = {
        {R"({"userId":0,"apps":[{"packageName":"com.a","protectedReason":null}]})", {}},
        {R"({"userId":0,"apps":[{"packageName":"com.a","protectedReason":null},{"packageName":"com.a","protectedReason":"x"}]})", {}},
        {R"({"userId":0.0,"apps":[]})", std::unexpected(changed)},
        {R"({"userId":"0","apps":[]})", std::unexpected(changed)},
        {R"({"userId":10,"apps":[]})", std::unexpected(changed)},
        {R"({"apps":[]})", std::unexpected(changed)},
        {R"({"userId":0})", std::unexpected(missing)},
        {R"({"userId":0,"apps":{}})", std::unexpected(missing)},
        {R"({"userId":0,"apps":[{"packageName":"com.b","protectedReason":null}]})", std::unexpected(missing)},
        {R"({"userId":0,"apps":[{"packageName":"com.a","protectedReason":"Administrador"}]})", std::unexpected(guarded)},
        {R"({"userId":0,"apps":[{"packageName":"com.a"}]})", std::unexpected(guarded)},
    };
    for (const auto& c : cases) EXPECT_EQ(check_app_action_analysis(json::parse(c.reply), "com.a", 0), c.result) << c.reply;
}

} // namespace
} // namespace vade
