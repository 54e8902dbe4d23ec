/*
 * Tests how Android targets are listed and checked before adb runs on them, using ScriptedTools,
 * which answers command lines from registered replies and records calls and timeouts. Listing runs
 * adb devices -l and then fastboot devices, each only when that tool was found.
 * require_android_target refuses a serial of the wrong form before any call, then compares the
 * target with a fresh listing. run_adb_for_target and current_android_user address the phone by
 * its transport id.
 */
#include "android/android_target.h"

#include <gtest/gtest.h>

#include "android/android_devices.h"
#include "support/expect_outcome.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using testing::ScriptedTools;

constexpr const char* adb_list = "adb devices -l";
constexpr const char* fastboot_list = "fastboot devices";
// The header adb prints before its device rows.
const std::string head = "List of devices attached\n";

// Builds an adb target with a placeholder label and state, since the checks below take neither
// from the caller.
Target adb_target(std::string serial, std::optional<std::uint32_t> id) {
    return Target{std::move(serial), Transport::adb, id, "label", "device"};
}

TEST(ListAndroidDevices, AdbRowsThenFastbootRows) {
    ScriptedTools tools;
    // Model underscores become spaces; without a model the label is the serial, an empty model
    // gives an empty label, and transport_id 0 is kept in the listing.
    tools.on(adb_list, head + "S1 device model:Pixel_7 transport_id:3\nS2 unauthorized transport_id:4\nS3 device model: transport_id:0\n")
        .on(fastboot_list, "F1\tfastboot\nS1\tfastboot\n");
    auto rows = list_android_devices(tools);
    ASSERT_TRUE(rows) << rows.error();
    const std::vector<Target> want = {
        {"S1", Transport::adb, 3, "Pixel 7", "device"},
        {"S2", Transport::adb, 4, "S2", "unauthorized"},
        {"S3", Transport::adb, 0, "", "device"},
        {"F1", Transport::fastboot, std::nullopt, "F1", "bootloader"},
        {"S1", Transport::fastboot, std::nullopt, "S1", "bootloader"},
    };
    // Fastboot rows follow adb rows with no transport id, state bootloader and the serial as
    // label; S1 appears once per tool.
    EXPECT_EQ(*rows, want);
    // Each listing call gets a timeout of 10.
    EXPECT_EQ(tools.timeouts, (std::vector<std::uint32_t>{10, 10}));
}

TEST(ListAndroidDevices, Failures) {
    std::string full;
    // 128 adb rows: the most one listing takes, so one more row from fastboot is refused.
    for (int i = 0; i < 128; ++i) full += "S" + std::to_string(i) + " device\n";
    struct Case {
        const char* name;
        std::set<ToolKind> found;
        ScriptedTools::Answer adb, fastboot;
        std::expected<std::size_t, std::string> rows;   // how many, or the sentence
        std::size_t calls;
    };
    // Only found tools are called; an adb runner failure stops before fastboot, but a fastboot
    // failure discards the adb rows already read; a banner or empty output makes the adb list
    // invalid, and a serial with shell characters makes the fastboot list invalid.
    const Case cases[] = {
        {"neither tool", {}, ToolOutput{}, ToolOutput{}, 0u, 0},
        {"only fastboot", {ToolKind::fastboot}, ToolOutput{}, ToolOutput{0, "F1 fastboot\n", ""}, 1u, 1},
        {"only adb", {ToolKind::adb}, ToolOutput{0, head + "S1 device\n", ""}, ToolOutput{}, 1u, 1},
        {"header only and no fastboot line", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, head, ""},
         ToolOutput{0, "", ""}, 0u, 2},
        {"128 adb rows", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, head + full, ""}, ToolOutput{0, "", ""}, 128u, 2},
        {"128 adb rows and a fastboot row", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, head + full, ""},
         ToolOutput{0, "F1 fastboot\n", ""}, std::unexpected("Lista Fastboot inválida."), 2},
        {"adb runner failure stops before fastboot", {ToolKind::adb, ToolKind::fastboot},
         std::unexpected("A ferramenta excedeu o tempo de resposta."), ToolOutput{0, "F1 fastboot\n", ""},
         std::unexpected("A ferramenta excedeu o tempo de resposta."), 1},
        {"adb refusal", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{1, head, "error"}, ToolOutput{},
         std::unexpected("A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões."), 1},
        {"adb banner", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, "* daemon started successfully\n" + head, ""},
         ToolOutput{}, std::unexpected("A lista ADB é inválida."), 1},
        {"adb empty", {ToolKind::adb}, ToolOutput{0, "", ""}, ToolOutput{}, std::unexpected("A lista ADB é inválida."), 1},
        {"fastboot cancelled drops adb rows", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, head + "S1 device\n", ""},
         std::unexpected("Operação cancelada."), std::unexpected("Operação cancelada."), 2},
        {"fastboot refusal", {ToolKind::adb, ToolKind::fastboot}, ToolOutput{0, head, ""}, ToolOutput{2, "", ""},
         std::unexpected("A ferramenta recusou a operação (código 2). Confira cabo, confiança e permissões."), 2},
        {"fastboot hostile serial", {ToolKind::fastboot}, ToolOutput{}, ToolOutput{0, "$(reboot)\tfastboot\n", ""},
         std::unexpected("Lista Fastboot inválida."), 1},
    };
    for (const auto& c : cases) {
        ScriptedTools tools(c.found);
        tools.on(adb_list, c.adb).on(fastboot_list, c.fastboot);
        testing::expect_outcome(list_android_devices(tools), c.rows, c.name, [](const auto& r) { return r.size(); });
        EXPECT_EQ(tools.calls.size(), c.calls) << c.name;
    }
}

TEST(RequireAndroidTarget, AgainstAFreshListing) {
    // S3 has no transport id, S4 is offline and S5 in recovery; fastboot lists only F1.
    const std::string listing = head + "S1 device transport_id:3\nS2 unauthorized transport_id:4\nS3 device\n"
                                       "S4 offline transport_id:5\nS5 recovery transport_id:6\n";
    const char* changed = "O aparelho mudou ou foi desconectado. Atualize a lista.";
    const char* authorise = "Desbloqueie o aparelho e autorize a depuração USB.";
    struct Case {
        const char* name;
        Target target;
        const char* error;   // "" passes
    };
    // Only serial, transport and id are compared: a wrong or missing id, or a serial absent from
    // that transport's list, gives the changed sentence; a listed phone not in state device, or
    // without an id, gives the authorise sentence; a fastboot target must carry no id.
    const Case cases[] = {
        {"listed and authorised", adb_target("S1", 3), ""},
        {"page's label and state are not trusted", Target{"S1", Transport::adb, 3, "x", "offline"}, ""},
        {"re-plugged under another id", adb_target("S1", 9), changed},
        {"sent without id", adb_target("S1", std::nullopt), changed},
        {"unplugged", adb_target("S9", 3), changed},
        {"unauthorized", adb_target("S2", 4), authorise},
        {"listed without id", adb_target("S3", std::nullopt), authorise},
        {"offline", adb_target("S4", 5), authorise},
        {"recovery", adb_target("S5", 6), authorise},
        {"fastboot listed", Target{"F1", Transport::fastboot, std::nullopt, "F1", "bootloader"}, ""},
        {"fastboot with an id", Target{"F1", Transport::fastboot, 1, "F1", "bootloader"}, changed},
        {"adb serial under fastboot", Target{"S1", Transport::fastboot, std::nullopt, "S1", "bootloader"}, changed},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        tools.on(adb_list, listing).on(fastboot_list, "F1\tfastboot\n");
        testing::expect_outcome(require_android_target(tools, c.target), testing::passes_or(c.error), c.name);
    }

    ScriptedTools failing;
    failing.on(adb_list, "garbage\n");
    // A listing that fails to parse ends the check with the listing's own sentence.
    EXPECT_EQ(require_android_target(failing, adb_target("S1", 3)).error(), "A lista ADB é inválida.");
}

// A serial that could change a phone's command line is refused before any
// tool runs, on every road into adb or fastboot.
TEST(RequireAndroidTarget, HostileTargetsRunNothing) {
    // Separators, substitutions, a space, leading dashes, an empty string, a newline and 129
    // characters.
    const std::vector<std::string> hostile = {";reboot", "S1;reboot", "$(id)", "S1 reboot", "-s", "-tt", "", "S1\nreboot",
                                              "`id`", std::string(129, 'a')};
    for (const auto& serial : hostile) {
        for (Transport t : {Transport::adb, Transport::fastboot}) {
            ScriptedTools tools;
            auto ok = require_android_target(tools, Target{serial, t, 3, "x", "device"});
            ASSERT_FALSE(ok) << serial;
            EXPECT_EQ(ok.error(), "Aparelho Android inválido.") << serial;
            EXPECT_TRUE(tools.calls.empty()) << serial;
        }
        ScriptedTools tools;
        // run_adb_for_target and current_android_user refuse the same serials with the
        // ADB-selection sentence, also before any call.
        auto run = run_adb_for_target(tools, adb_target(serial, 3), {"shell", "id"}, 5);
        ASSERT_FALSE(run) << serial;
        EXPECT_EQ(run.error(), "Selecione um aparelho conectado por ADB.") << serial;
        EXPECT_EQ(current_android_user(tools, adb_target(serial, 3)).error(), "Selecione um aparelho conectado por ADB.");
        EXPECT_TRUE(tools.calls.empty()) << serial;
    }
    // Transports outside adb and fastboot are refused as invalid before any call.
    for (Transport t : {Transport::iphone, Transport::recovery, Transport::dfu}) {
        ScriptedTools tools;
        EXPECT_EQ(require_android_target(tools, Target{"S1", t, std::nullopt, "x", "y"}).error(), "Aparelho Android inválido.");
        EXPECT_TRUE(tools.calls.empty());
    }
}

TEST(RunAdbForTarget, AddressesThePhoneByTransportIdOnly) {
    ScriptedTools tools;
    tools.on("adb -t 7 shell am get-current-user", "0\n");
    // The serial S1 does not appear on the command line; only -t with the transport id does.
    auto out = run_adb_for_target(tools, adb_target("S1", 7), {"shell", "am", "get-current-user"}, 10);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout, "0\n");
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"adb -t 7 shell am get-current-user"}));
    EXPECT_EQ(tools.timeouts, (std::vector<std::uint32_t>{10}));

    // The exit code is the caller's to judge.
    tools.on("adb -t 0 reboot", "", 1, "error: closed");
    EXPECT_EQ(run_adb_for_target(tools, adb_target("S1", 0), {"reboot"}, 15).value().code, 1);

    ScriptedTools none;
    // A fastboot target gets the ADB-selection sentence and an adb target without an id the
    // missing-transport sentence; neither runs a call.
    EXPECT_EQ(run_adb_for_target(none, Target{"S1", Transport::fastboot, std::nullopt, "S1", "bootloader"}, {"reboot"}, 15).error(),
              "Selecione um aparelho conectado por ADB.");
    EXPECT_EQ(run_adb_for_target(none, adb_target("S1", std::nullopt), {"reboot"}, 15).error(), "Transporte ADB ausente.");
    EXPECT_TRUE(none.calls.empty());
}

TEST(CurrentAndroidUser, Readings) {
    struct Case {
        const char* name;
        ScriptedTools::Answer answer;
        std::expected<std::uint32_t, std::string> user;
    };
    // The reply is trimmed of spaces, tabs and CR/LF and may carry a plus sign; 100001 is invalid,
    // while anything but one unsigned number within 32 bits, such as 4294967296, is unavailable.
    const Case cases[] = {
        {"zero", ToolOutput{0, "0\n", ""}, 0u},
        {"padded", ToolOutput{0, " \t10\r\n", ""}, 10u},
        {"plus", ToolOutput{0, "+11", ""}, 11u},
        {"highest", ToolOutput{0, "100000\n", ""}, 100000u},
        {"above", ToolOutput{0, "100001\n", ""}, std::unexpected("Perfil Android inválido.")},
        {"letters", ToolOutput{0, "abc\n", ""}, std::unexpected("Perfil Android indisponível.")},
        {"empty", ToolOutput{0, "", ""}, std::unexpected("Perfil Android indisponível.")},
        {"lone sign", ToolOutput{0, "+\n", ""}, std::unexpected("Perfil Android indisponível.")},
        {"negative", ToolOutput{0, "-1\n", ""}, std::unexpected("Perfil Android indisponível.")},
        {"overflow", ToolOutput{0, "4294967296\n", ""}, std::unexpected("Perfil Android indisponível.")},
        {"two numbers", ToolOutput{0, "0\n10\n", ""}, std::unexpected("Perfil Android indisponível.")},
        {"refused", ToolOutput{255, "0\n", "error: device offline"},
         std::unexpected("A ferramenta recusou a operação (código 255). Confira cabo, confiança e permissões.")},
        {"runner failure", std::unexpected("Operação cancelada."), std::unexpected("Operação cancelada.")},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        tools.on("adb -t 3 shell am get-current-user", c.answer);
        EXPECT_EQ(current_android_user(tools, adb_target("S1", 3)), c.user) << c.name;
        EXPECT_EQ(tools.timeouts, (std::vector<std::uint32_t>{10})) << c.name;
    }
}

TEST(ToolOutputJson, WholeAndInKeyOrder) {
    // Keys come out sorted as code, stderr, stdout, and a negative code is kept.
    EXPECT_EQ(tool_output_json({-1, "", ""}).dump(), R"({"code":-1,"stderr":"","stdout":""})");
    std::string big(100000, 'x');
    // 100000 bytes of stdout and multi-byte UTF-8 in stderr come through whole.
    auto j = tool_output_json({0, big + "\n", "w\xEF\xBF\xBD"});
    EXPECT_EQ(j["stdout"], big + "\n");
    EXPECT_EQ(j["stderr"], "w\xEF\xBF\xBD");
}

} // namespace
} // namespace vade
