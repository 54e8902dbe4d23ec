/*
 * Tests for how iPhones are listed from two tools' text. parse_idevice_ids accepts or refuses
 * idevice_id output as a whole. parse_recovery_query and recovery_row turn irecovery output into a
 * Target. list_iphones joins both through ScriptedTools, which answers scripted command lines and
 * records each call and its timeout. USBMUXD_SOCKET_ADDRESS decides whether a failing idevice_id
 * is an error or just means no phone in normal mode. require_selected_iphone relists the phones
 * and matches a chosen target against the new list.
 */
#include "iphone/iphone_list.h"

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/expect_outcome.h"
#include "support/scoped_env.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using testing::ScriptedTools;

// Loads a recorded tool output from the test data's devices folder, so parsers see real device
// text.
std::string recorded(const std::string& name) {
    return testing::read_text(std::filesystem::path(VADE_TEST_DATA_DIR) / "devices" / name);
}

// The exact command lines ScriptedTools is keyed by; list_iphones must run them with these
// arguments.
constexpr const char* list_udids = "idevice_id -l";
constexpr const char* query = "irecovery -q";
// Serves both as "refused" in the expected results and as a Target's empty id.
constexpr auto none = std::nullopt;
using Ids = std::vector<std::string>;

// Accepted lines are 8 to 64 bytes of letters, digits and dashes, never starting with a dash,
// trimmed of blanks and CR, and at most 128 of them. One bad line refuses the whole output, even
// after good lines.
TEST(ParseIdeviceIds, Lines) {
    std::string many;
    // Builds 128 distinct lines, udid1000 to udid1127, the most accepted; "129 lines" appends one
    // more.
    for (int i = 0; i < 128; ++i) many += "udid" + std::to_string(1000 + i) + "\n";
    struct Case {
        const char* name;
        std::string out;
        std::optional<Ids> ids;
    };
    const Case cases[] = {
        {"recorded", recorded("idevice_id-two.txt"),
         Ids{"00008030-001A2B3C4D5E802E", "3a6f1c2b9d4e5f60718293a4b5c6d7e8f9012345"}},
        {"none", "", Ids{}},
        {"blank, padded and CRLF lines", "\r\n  abcd1234  \r\n\n\tABCD-123\r\n", Ids{"abcd1234", "ABCD-123"}},
        {"8 bytes", "12345678\n", Ids{"12345678"}},
        {"64 bytes", std::string(64, 'a') + "\n", Ids{std::string(64, 'a')}},
        {"128 lines", many, Ids(128)},
        {"7 bytes", "1234567\n", none},
        {"65 bytes", std::string(65, 'a') + "\n", none},
        {"underscore", "abcd_1234\n", none},
        {"colon", "abcd:1234\n", none},
        {"leading dash reads as an option", "-h123456\n", none},
        {"dash inside", "abcd-1234-\n", Ids{"abcd-1234-"}},
        {"inner space", "abcd 1234\n", none},
        {"error text", "ERROR: Unable to retrieve device list!\n", none},
        {"a good line then a bad one", "abcd1234\n$(reboot)\n", none},
        {"129 lines", many + "udid9999\n", none},
    };
    for (const auto& c : cases) {
        auto got = parse_idevice_ids(c.out);
        ASSERT_EQ(got.has_value(), c.ids.has_value()) << c.name;
        // Ids(128) holds 128 empty strings, so for that case only the count is compared.
        if (got && c.ids->size() == 128) EXPECT_EQ(got->size(), 128u) << c.name;
        else if (got) EXPECT_EQ(*got, *c.ids) << c.name;
    }
}

// The ECID is taken after stripping every leading lower-case "0x" and must be 1 to 16 hex digits,
// with its case kept. MODE means DFU only if it contains "dfu" in any case. A missing PRODUCT
// becomes "iPhone", but an empty one stays empty. The last repeated key wins, and keys are matched
// case-sensitively after trimming.
TEST(RecoveryQuery, Rows) {
    struct Case {
        const char* name;
        std::string out;
        std::optional<Target> row;
    };
    const Case cases[] = {
        {"recorded recovery", recorded("irecovery-recovery.txt"),
         Target{"001A2B3C4D5E6F70", Transport::recovery, none, "iPhone10,6", "recovery"}},
        {"recorded dfu, case kept", recorded("irecovery-dfu.txt"),
         Target{"000A1b2C3d4E5f60", Transport::dfu, none, "iPhone10,6", "dfu"}},
        {"twelve digits", "ECID: 0x1a2B3c4D5e6F\nMODE: Recovery\n", Target{"1a2B3c4D5e6F", Transport::recovery, none, "iPhone", "recovery"}},
        {"dfu in any case", "ECID: 0xAB\nMODE: WTF dfu\n", Target{"AB", Transport::dfu, none, "iPhone", "dfu"}},
        {"no mode", "ECID: 0xAB\nPRODUCT: iPhone8,1\n", Target{"AB", Transport::recovery, none, "iPhone8,1", "recovery"}},
        {"empty product", "ECID: 0xAB\nPRODUCT:\n", Target{"AB", Transport::recovery, none, "", "recovery"}},
        {"every 0x prefix", "ECID: 0x0x1a\n", Target{"1a", Transport::recovery, none, "iPhone", "recovery"}},
        {"no prefix", "ECID: 1a\n", Target{"1a", Transport::recovery, none, "iPhone", "recovery"}},
        {"last repeated key counts", "ECID: 0x11\nECID: 0x22\nMODE: DFU\nMODE: Recovery\n",
         Target{"22", Transport::recovery, none, "iPhone", "recovery"}},
        {"value after the first colon, CRLF", "NAME: a:b\r\nECID : 0xAB \r\n", Target{"AB", Transport::recovery, none, "iPhone", "recovery"}},
        {"16 digits", "ECID: 0x" + std::string(16, 'f'), Target{std::string(16, 'f'), Transport::recovery, none, "iPhone", "recovery"}},
        {"17 digits", "ECID: 0x" + std::string(17, 'f') + "\n", none},
        {"prefix only", "ECID: 0x\n", none},
        {"upper-case prefix", "ECID: 0X1A\n", none},
        {"not hex", "ECID: 0x12G4\n", none},
        {"key case matters", "ecid: 0x12\n", none},
        {"no ECID", "MODE: DFU\n", none},
        {"nothing", "", none},
    };
    // recovery_row yields a Target only when a valid ECID is present, otherwise nullopt.
    for (const auto& c : cases) EXPECT_EQ(recovery_row(parse_recovery_query(c.out)), c.row) << c.name;
    // A line without a colon gives no entry, so only "K: v" is kept.
    EXPECT_EQ(parse_recovery_query("no colon here\nK: v\n").size(), 1u);
}

// Each UDID becomes a normal-mode row whose label is the UDID itself and whose state is
// "connected". The irecovery row comes after them.
TEST(ListIphones, EveryMode) {
    ScriptedTools tools;
    tools.on(list_udids, recorded("idevice_id-two.txt")).on(query, recorded("irecovery-dfu.txt"));
    auto rows = list_iphones(tools);
    ASSERT_TRUE(rows) << rows.error();
    const std::vector<Target> want = {
        {"00008030-001A2B3C4D5E802E", Transport::iphone, none, "00008030-001A2B3C4D5E802E", "connected"},
        {"3a6f1c2b9d4e5f60718293a4b5c6d7e8f9012345", Transport::iphone, none, "3a6f1c2b9d4e5f60718293a4b5c6d7e8f9012345", "connected"},
        {"000A1b2C3d4E5f60", Transport::dfu, none, "iPhone10,6", "dfu"},
    };
    EXPECT_EQ(*rows, want);
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"idevice_id -l", "irecovery -q"}));
    // Timeouts in call order: 10 for idevice_id, 8 for irecovery.
    EXPECT_EQ(tools.timeouts, (std::vector<std::uint32_t>{10, 8}));
}

// A tool missing from found is never called. If irecovery fails, times out or prints no ECID, the
// list still succeeds without its row. If idevice_id fails, or prints a bad UDID, the result is an
// error and irecovery is not called.
TEST(ListIphones, Failures) {
    const char* refused = "A ferramenta recusou a operação (código 255). Confira cabo, confiança e permissões.";
    struct Case {
        const char* name;
        std::set<ToolKind> found;
        ScriptedTools::Answer ids, recovery;
        // Either the expected number of rows or the exact error text.
        std::expected<std::size_t, std::string> rows;
        std::size_t calls;
    };
    const Case cases[] = {
        {"neither tool", {}, ToolOutput{}, ToolOutput{}, 0u, 0},
        {"only irecovery", {ToolKind::irecovery}, ToolOutput{}, ToolOutput{0, "ECID: 0xAB\n", ""}, 1u, 1},
        {"irecovery finds nothing", {ToolKind::idevice_id, ToolKind::irecovery}, ToolOutput{0, "abcd1234\n", ""},
         ToolOutput{255, "", "ERROR: Unable to connect to device\n"}, 1u, 2},
        {"irecovery times out", {ToolKind::idevice_id, ToolKind::irecovery}, ToolOutput{0, "abcd1234\n", ""},
         std::unexpected("A ferramenta excedeu o tempo de resposta."), 1u, 2},
        {"irecovery output without ECID", {ToolKind::irecovery}, ToolOutput{}, ToolOutput{0, "garbage\n", ""}, 0u, 1},
        {"idevice_id refused", {ToolKind::idevice_id, ToolKind::irecovery},
         ToolOutput{255, "", "ERROR: Unable to retrieve device list!\n"}, ToolOutput{0, "ECID: 0xAB\n", ""},
         std::unexpected(refused), 1},
        {"idevice_id cancelled", {ToolKind::idevice_id, ToolKind::irecovery}, std::unexpected("Operação cancelada."),
         ToolOutput{}, std::unexpected("Operação cancelada."), 1},
        {"bad udid", {ToolKind::idevice_id, ToolKind::irecovery}, ToolOutput{0, "abcd_1234\n", ""}, ToolOutput{},
         std::unexpected("Lista de iPhones inválida."), 1},
    };
    // usbmuxd running: a failing idevice_id is the tool's refusal.
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "usbmuxd", "");
    // Points the socket address at a file that exists, for every case in the loop.
    testing::ScopedEnv running("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (tmp.path() / "usbmuxd").string());
    for (const auto& c : cases) {
        ScriptedTools tools(c.found);
        tools.on(list_udids, c.ids).on(query, c.recovery);
        // expect_outcome compares a success by its row count, through the lambda, and a failure by
        // its text.
        testing::expect_outcome(list_iphones(tools), c.rows, c.name, [](const auto& r) { return r.size(); });
        // The call count shows which tools ran, e.g. 1 when idevice_id's failure stops the
        // listing.
        EXPECT_EQ(tools.calls.size(), c.calls) << c.name;
    }
}

// Without usbmuxd (no phone in normal mode plugged in) idevice_id can only
// fail; phones in Recovery or DFU are listed all the same.
TEST(ListIphones, NoUsbmuxdMeansNoPhoneInNormalMode) {
    testing::TempDir tmp;
    // The socket path lies in an empty temp folder, so nothing exists there.
    testing::ScopedEnv absent("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (tmp.path() / "usbmuxd").string());
    EXPECT_TRUE(usbmuxd_socket_absent());
    const ScriptedTools::Answer refused = ToolOutput{255, "", "ERROR: Unable to retrieve device list!\n"};
    ScriptedTools tools;
    // idevice_id refuses, yet the DFU row is still returned and both tools are called.
    tools.on(list_udids, refused).on(query, recorded("irecovery-dfu.txt"));
    auto rows = list_iphones(tools);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<Target>{{"000A1b2C3d4E5f60", Transport::dfu, none, "iPhone10,6", "dfu"}}));
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"idevice_id -l", "irecovery -q"}));

    ScriptedTools nothing;
    // irecovery also exits 255 with no output, which gives an empty list rather than an error.
    nothing.on(list_udids, refused).on(query, "", 255);
    EXPECT_EQ(list_iphones(nothing).value(), std::vector<Target>{});

    // A TCP address cannot be judged from here: the tool's answer stands.
    testing::ScopedEnv tcp("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015");
    // With the same failing tools, the result is now idevice_id's refusal sentence.
    EXPECT_FALSE(usbmuxd_socket_absent());
    EXPECT_EQ(list_iphones(nothing).error(),
              "A ferramenta recusou a operação (código 255). Confira cabo, confiança e permissões.");
}

// Succeeds only when the fresh list holds a row with the same serial, case kept, and the same
// transport. Label, state and id are ignored; any mismatch gives the "moved" sentence.
TEST(RequireSelectedIphone, SameSerialAndMode) {
    const char* moved = "O iPhone mudou de modo ou foi desconectado. Atualize a lista.";
    struct Case {
        const char* name;
        Target target;
        const char* error;
    };
    const Case cases[] = {
        {"normal mode", {"abcd1234", Transport::iphone, none, "x", "y"}, ""},
        {"label, state and id are not compared", {"abcd1234", Transport::iphone, 5, "other", "gone"}, ""},
        {"recovery", {"001A2B3C4D5E6F70", Transport::recovery, none, "iPhone", "recovery"}, ""},
        {"recovery sent as dfu", {"001A2B3C4D5E6F70", Transport::dfu, none, "iPhone", "dfu"}, moved},
        {"moved to recovery since listed", {"abcd9999", Transport::iphone, none, "abcd9999", "connected"}, moved},
        {"serial case matters", {"001a2b3c4d5e6f70", Transport::recovery, none, "iPhone", "recovery"}, moved},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        // Every case lists abcd1234 in normal mode and the recorded Recovery row 001A2B3C4D5E6F70.
        tools.on(list_udids, "abcd1234\n").on(query, recorded("irecovery-recovery.txt"));
        // passes_or with an empty text expects success; any other text is the expected error.
        testing::expect_outcome(require_selected_iphone(tools, c.target), testing::passes_or(c.error), c.name);
    }
    // adb and fastboot targets are refused before any tool runs.
    for (Transport t : {Transport::adb, Transport::fastboot}) {
        ScriptedTools tools;
        EXPECT_EQ(require_selected_iphone(tools, Target{"abcd1234", t, 1, "x", "device"}).error(), "Selecione um iPhone.");
        EXPECT_TRUE(tools.calls.empty());
    }
    ScriptedTools failing;
    // A listing that cannot be parsed surfaces as its own error, not as the "moved" sentence.
    failing.on(list_udids, "bad_udid\n");
    EXPECT_EQ(require_selected_iphone(failing, Target{"abcd1234", Transport::iphone, none, "", ""}).error(),
              "Lista de iPhones inválida.");
}

} // namespace
} // namespace vade
