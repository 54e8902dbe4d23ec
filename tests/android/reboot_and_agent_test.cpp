/*
 * Checks which reboot command each mode sends on each transport, and the success-line test on
 * package tool output. It also covers agent install and removal: the manifest digest and package
 * file are checked before anything is sent. The result counts only when Android prints Success
 * with exit 0 and the active user is unchanged. All of it runs against a ScriptedPhone whose tools
 * record each call and its timeout.
 */
#include "android/reboot_and_agent.h"

#include <gtest/gtest.h>

#include "android/scripted_phone.h"
#include "base/sha256.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;

constexpr const char* sent = "Comando enviado. Aguarde a reconexão do aparelho.";
constexpr const char* unavailable = "Este modo não está disponível no transporte selecionado.";

// adb addresses the phone by transport id 3 and fastboot by serial. On fastboot, bootloader
// becomes reboot-bootloader and edl becomes an oem command, and shutdown has no fastboot form.
TEST(AndroidReboot, EachModeOnEachTransport) {
    struct Case {
        RebootMode mode;
        bool fastboot;
        std::optional<std::string> call;   // none: refused before anything runs
    };
    const Case cases[] = {
        {RebootMode::system, false, "adb -t 3 reboot"},
        {RebootMode::recovery, false, "adb -t 3 reboot recovery"},
        {RebootMode::bootloader, false, "adb -t 3 reboot bootloader"},
        {RebootMode::shutdown, false, "adb -t 3 shell reboot -p"},
        {RebootMode::edl, false, "adb -t 3 reboot edl"},
        {RebootMode::system, true, "fastboot -s R58M31ABCDE reboot"},
        {RebootMode::recovery, true, "fastboot -s R58M31ABCDE reboot recovery"},
        {RebootMode::bootloader, true, "fastboot -s R58M31ABCDE reboot-bootloader"},
        {RebootMode::shutdown, true, std::nullopt},
        {RebootMode::edl, true, "fastboot -s R58M31ABCDE oem edl"},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        // Makes the fastboot listing show the serial so the fastboot target is found.
        p.tools.replace(testing::fastboot_list, ToolOutput{0, "R58M31ABCDE\tfastboot\n", ""});
        if (c.call) p.tools.on(*c.call, "");
        auto got = android_reboot(p, c.fastboot ? testing::fastboot_phone : phone, c.mode);
        if (c.call) {
            ASSERT_TRUE(got) << *c.call << ": " << got.error();
            EXPECT_EQ(*got, (json{{"message", sent}}));
            // The reboot is the last call, with a 15-second timeout; nothing is listed after it.
            EXPECT_EQ(p.tools.calls.back(), *c.call);   // no listing after it
            EXPECT_EQ(p.tools.timeouts.back(), 15u);
        } else {
            EXPECT_EQ(got, std::unexpected(std::string(unavailable)));
            // Only two tool calls happen, and neither of them is a reboot.
            EXPECT_EQ(p.tools.calls.size(), 2u);
        }
    }
    ScriptedPhone p;
    // A non-zero exit becomes the refusal sentence that carries the code.
    p.tools.on("adb -t 3 reboot", "", 1);
    EXPECT_EQ(android_reboot(p, phone, RebootMode::system).error(),
              "A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões.");
}

// A line counts only when it is exactly Success after trimming spaces, tabs and a carriage return.
// Lower case or trailing punctuation does not count.
TEST(SuccessLine, TrimmedAndCaseSensitive) {
    EXPECT_TRUE(has_success_line("Performing Streamed Install\nSuccess\n"));
    EXPECT_TRUE(has_success_line(" \tSuccess\t \r\n"));
    EXPECT_FALSE(has_success_line("success\n"));
    EXPECT_FALSE(has_success_line("Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"));
    EXPECT_FALSE(has_success_line("Success!"));
}

struct AgentInstall : ::testing::Test {
    testing::TempDir runtime;
    // The digest in each manifest is computed over exactly these bytes.
    const std::string apk = std::string("PK\x03\x04", 4) + "agent package bytes";
    // The install targets user 0 with -r, from the android-agent folder of the runtime directory.
    const std::string install_call =
        "adb -t 3 install --user 0 -r " + (runtime.path() / "android-agent" / "RuzozIvevAgent.apk").string();

    void files(std::optional<std::string> manifest, bool with_apk = true) {
        if (manifest) testing::write_text(runtime.path() / "android-agent" / "manifest.json", *manifest);
        if (with_apk) testing::write_text(runtime.path() / "android-agent" / "RuzozIvevAgent.apk", apk);
    }
};

// Only sha256 is compared, as lower-case hex, so a wrong bytes or packageName still installs. A
// missing manifest, unparseable JSON and a missing package each have their own sentence. A digest
// that is absent, upper case, not a string or inside an array fails integrity. No failing case
// sends the install.
TEST_F(AgentInstall, ManifestAndPackageChecksBeforeAnythingIsSent) {
    const std::string digest = sha256_hex(apk);
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        bool apk;
        std::string error;   // empty: installs
    };
    const Case cases[] = {
        {"right digest, wrong size and name", R"({"sha256":")" + digest + R"(","bytes":1,"packageName":"x"})", true, ""},
        {"no manifest", std::nullopt, true, "Manifesto do agente indisponível."},
        {"manifest not JSON", "{sha256:", true, "Manifesto do agente inválido."},
        {"no package", R"({"sha256":")" + digest + R"("})", false, "Pacote do agente indisponível."},
        {"digest in capitals", R"({"sha256":")" + testing::upper(digest) + R"("})", true,
         "O agente não passou na conferência de integridade."},
        {"no digest", R"({"file":"RuzozIvevAgent.apk"})", true, "O agente não passou na conferência de integridade."},
        {"digest a number", R"({"sha256":1})", true, "O agente não passou na conferência de integridade."},
        {"an array", "[]", true, "O agente não passou na conferência de integridade."},
    };
    for (const auto& c : cases) {
        // Clears the previous case's files, so a missing manifest or package is really missing.
        std::filesystem::remove_all(runtime.path() / "android-agent");
        files(c.manifest, c.apk);
        ScriptedPhone p;
        p.tools.on(install_call, "Performing Streamed Install\nSuccess\n");
        auto got = android_agent(p, phone, runtime.path(), true);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, (json{{"message", "Agente instalado."}}));
            EXPECT_EQ(std::ranges::count(p.tools.calls, install_call), 1) << c.name;
        } else {
            EXPECT_EQ(got, std::unexpected(c.error)) << c.name;
            EXPECT_EQ(std::ranges::count(p.tools.calls, install_call), 0) << c.name;
        }
    }
}

// Success needs a Success line on stdout and exit 0; stderr is not read. The current user is read
// before and after the call, and a change from 0 to 10 reports the profile change even after
// Success.
TEST_F(AgentInstall, AndroidMustConfirmInTheSameUser) {
    files(R"({"sha256":")" + sha256_hex(apk) + R"("})");
    const std::string remove_call = std::string(shell) + "pm uninstall --user 0 com.korvanthel.ruzozivev.agent";
    struct Case {
        const char* name;
        bool install;
        ToolOutput output;
        std::vector<const char*> users;
        std::string result;
    };
    const Case cases[] = {
        {"removed", false, {0, "Success\n", ""}, {"0\n"}, "Agente removido deste perfil."},
        {"failure with exit 0", true, {0, "Failure [INSTALL_FAILED_USER_RESTRICTED]\n", ""}, {"0\n"},
         "O Android não confirmou a operação do agente. Confira a tela do aparelho."},
        {"success with exit 1", false, {1, "Success\n", ""}, {"0\n"},
         "O Android não confirmou a operação do agente. Confira a tela do aparelho."},
        {"success only on stderr", true, {0, "", "Success\n"}, {"0\n"},
         "O Android não confirmou a operação do agente. Confira a tela do aparelho."},
        {"user switched meanwhile", true, {0, "Success\n", ""}, {"0\n", "10\n"},
         "O perfil Android mudou. Verifique o agente no perfil correto."},
    };
    for (const auto& c : cases) {
        // With false, the user answers come from the case, one per read.
        ScriptedPhone p(false);
        for (auto u : c.users) p.tools.on(std::string(shell) + "am get-current-user", u);
        p.tools.on(c.install ? install_call : remove_call, c.output);
        auto got = android_agent(p, phone, runtime.path(), c.install);
        // Both success sentences start with Agente; every other result is an error sentence.
        if (c.result.starts_with("Agente")) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ((*got)["message"], c.result) << c.name;
        } else {
            EXPECT_EQ(got, std::unexpected(c.result)) << c.name;
        }
        // The fourth tool call is the install or removal: 120 seconds to install, 60 to remove.
        EXPECT_EQ(p.tools.timeouts[3], c.install ? 120u : 60u) << c.name;
    }
}

} // namespace
} // namespace vade
