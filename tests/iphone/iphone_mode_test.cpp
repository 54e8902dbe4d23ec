/*
 * Tests for iphone_mode, which first relists the phones and checks that the target still holds its
 * mode. Entering from normal mode runs ideviceenterrecovery with the UDID. Leaving Recovery runs
 * irecovery with the 0x-prefixed ECID and -n. Every other mode and direction is refused after the
 * listing, without running a tool.
 */
#include "iphone/iphone_mode.h"

#include <gtest/gtest.h>

#include "support/expect_outcome.h"
#include "support/fake_tools.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using testing::ScriptedTools;

TEST(IphoneMode, CommandByModeAndDirection) {
    const std::string recovery = testing::read_text(std::string(VADE_TEST_DATA_DIR) + "/devices/irecovery-recovery.txt");
    const std::string dfu = testing::read_text(std::string(VADE_TEST_DATA_DIR) + "/devices/irecovery-dfu.txt");
    // The success reply is JSON and is compared through dump(), so key order and escaping must
    // match.
    const char* sent = R"({"message":"Comando enviado. Aguarde e atualize a detecção do iPhone."})";
    const char* wrong = "Esta ação exige modo normal para entrar, ou Recovery para sair.";
    const Target normal{"abcd1234", Transport::iphone, std::nullopt, "abcd1234", "connected"};
    const Target in_recovery{"001A2B3C4D5E6F70", Transport::recovery, std::nullopt, "iPhone10,6", "recovery"};
    const Target in_dfu{"000A1b2C3d4E5f60", Transport::dfu, std::nullopt, "iPhone10,6", "dfu"};
    struct Case {
        const char* name;
        Target target;
        bool enter;
        // Points to one of the recorded texts above, which outlive the cases array.
        const std::string& query;
        std::string command;   // empty: no tool runs after the listing
        ToolOutput answer;
        std::expected<std::string, std::string> reply;
    };
    const Case cases[] = {
        {"enter from normal mode", normal, true, recovery, "ideviceenterrecovery abcd1234", {}, sent},
        {"leave Recovery, ECID case kept", in_recovery, false, recovery, "irecovery -i 0x001A2B3C4D5E6F70 -n", {}, sent},
        {"tool refuses", normal, true, recovery, "ideviceenterrecovery abcd1234", ToolOutput{1, "", "ERROR"},
         std::unexpected("A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões.")},
        {"enter from Recovery", in_recovery, true, recovery, "", {}, std::unexpected(wrong)},
        {"enter from DFU", in_dfu, true, dfu, "", {}, std::unexpected(wrong)},
        {"leave normal mode", normal, false, recovery, "", {}, std::unexpected(wrong)},
        {"leave DFU", in_dfu, false, dfu, "", {}, std::unexpected(wrong)},
        {"moved since listed", in_recovery, false, dfu, "", {},
         std::unexpected("O iPhone mudou de modo ou foi desconectado. Atualize a lista.")},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        // The listing is scripted the same way in every case; "moved since listed" gets DFU text,
        // so the Recovery target no longer matches.
        tools.on("idevice_id -l", "abcd1234\n").on("irecovery -q", c.query);
        if (!c.command.empty()) tools.on(c.command, c.answer);
        testing::expect_outcome(iphone_mode(tools, c.target, c.enter), c.reply, c.name,
                                [](const json& j) { return j.dump(); });
        // The two listing calls always come first; the mode command, if any, comes last.
        std::vector<std::string> want = {"idevice_id -l", "irecovery -q"};
        if (!c.command.empty()) want.push_back(c.command);
        EXPECT_EQ(tools.calls, want) << c.name;
        // Only the mode command is checked for its timeout of 15.
        if (!c.command.empty()) EXPECT_EQ(tools.timeouts.back(), 15u) << c.name;
    }
}

} // namespace
} // namespace vade
