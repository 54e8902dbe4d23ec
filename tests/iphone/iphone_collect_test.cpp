/*
 * Checks how the iPhone reads drive external tools through ScriptedTools, which answers each
 * command line with a scripted output or a run error and records the calls in order.
 * establish_identity is traced through its fallbacks: the general ideviceinfo read, per-key
 * ProductType and ProductVersion queries, pairing validation and pairing, and an AFC devinfo read
 * for the model. Each failure case checks the Portuguese text shown to the user. collect_iphone is
 * checked in check and sample modes, and in its refusals for a phone in recovery or one that
 * vanishes during the reads. The validators and parsers the reads rely on are tested case by case.
 */
#include "iphone/iphone_collect.h"

#include <gtest/gtest.h>

#include "support/expect_outcome.h"
#include "support/fake_tools.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using testing::ScriptedTools;
using Calls = std::vector<std::string>;

constexpr const char* udid = "00008030-001A2B3C4D5E802E";
const Target phone{udid, Transport::iphone, std::nullopt, udid, "connected"};

std::string recorded(const std::string& name) {
    return testing::read_text(std::filesystem::path(VADE_TEST_DATA_DIR) / "iphone" / name);
}

// Replaces the first uppercase U in the template with the UDID, so the placeholder must be the
// template's first U; a template with no U makes replace throw.
std::string key(const std::string& tail) { return std::string(tail).replace(tail.find('U'), 1, udid); }

// Full command lines, in the form ScriptedTools keys its answers and records them in tools.calls.
const std::string info = key("ideviceinfo -u U");
const std::string ask_type = key("ideviceinfo -u U -k ProductType");
const std::string ask_version = key("ideviceinfo -u U -k ProductVersion");
const std::string validate = key("idevicepair -u U validate");
const std::string pair = key("idevicepair -u U pair");
const std::string afc = key("afcclient -u U devinfo");

// A ToolOutput holds exit code, stdout and stderr. general names a ProductType, while no_type
// lacks one and so starts the per-key fallbacks.
const ToolOutput general{0, recorded("ideviceinfo-general.txt"), ""};
const ToolOutput no_type{0, recorded("ideviceinfo-no-type.txt"), ""};
// Exit 255 with the recorded invalid-host stderr: the phone does not know this computer, which
// leads to validation and pairing.
const ToolOutput unknown_host{255, "", recorded("ideviceinfo-invalid-hostid.err")};

// Expected when pair fails with the recorded TLS stderr; the IphoneTexts test below shows code -5
// turning into this detail.
constexpr const char* tls_failure = "O Vade não conseguiu concluir o pareamento (sessão segura USB/TLS -5). Abra o "
                                    "iPhone no Apple Devices ou no iTunes deste notebook e repita a leitura.";

TEST(IphoneIdentity, ReadsPairingAndFallback) {
    // The type and version answers arrive with a trailing \r\n or a leading space; the identity
    // expects them trimmed into key: value lines ahead of no_type's own stdout.
    const std::string built_from_answers = "ProductType: iPhone14,2\nProductVersion: 17.0\n" + no_type.stdout;
    struct Case {
        const char* name;
        // Two answers for one command are served in order, as info is in the unknown-PC case:
        // refused first, then read in full after pairing.
        std::vector<std::pair<std::string, ScriptedTools::Answer>> answers;
        std::expected<std::string, std::string> identity;   // its stdout
        // The exact order of commands run; anything absent was not called, as in the locked case,
        // where nothing follows the first read.
        Calls calls;
    };
    // A version such as "17." fails is_ios_version, so its line is dropped. Exit 3 with "error
    // code 7)" gives no usable code, so the exit code is shown. In the never-ran case info runs
    // again after validation, ProductType is never asked, and AFC's Model 7 is not text, so the
    // message gives each code and "sem consulta" for the skipped query. A run error is prefixed
    // with its tool's name.
    const Case cases[] = {
        {"the general read names the model: nothing else runs", {{info, general}}, general.stdout, {info}},
        {"model and version asked one by one",
         {{info, no_type}, {ask_type, ToolOutput{0, "iPhone14,2\r\n", ""}}, {ask_version, ToolOutput{0, " 17.0\n", ""}}},
         built_from_answers, {info, ask_type, ask_version}},
        {"a version that is not one is left out",
         {{info, no_type}, {ask_type, ToolOutput{0, "iPhone14,2\n", ""}}, {ask_version, ToolOutput{0, "17.\n", ""}}},
         "ProductType: iPhone14,2\n" + no_type.stdout, {info, ask_type, ask_version}},
        {"an unknown PC is paired, then read again",
         {{info, unknown_host}, {info, general}, {validate, ToolOutput{1, "", recorded("idevicepair-validate-unpaired.err")}},
          {pair, ToolOutput{0, recorded("idevicepair-pair-ok.txt"), ""}}},
         general.stdout, {info, validate, pair, info}},
        {"pairing broken off by the secure session",
         {{info, unknown_host}, {validate, ToolOutput{1, "", recorded("idevicepair-validate-unpaired.err")}},
          {pair, ToolOutput{1, "", recorded("idevicepair-pair-tls.err")}}},
         std::unexpected(tls_failure), {info, validate, pair}},
        {"the trust dialog refused during pairing",
         {{info, unknown_host}, {validate, ToolOutput{1, "", recorded("idevicepair-validate-unpaired.err")}},
          {pair, ToolOutput{1, "", recorded("idevicepair-pair-denied.err")}}},
         std::unexpected("O iPhone recusou o pareamento. Para autorizar este notebook, toque em Confiar no iPhone e "
                         "repita a leitura."),
         {info, validate, pair}},
        {"a locked phone",
         {{info, ToolOutput{255, "", recorded("ideviceinfo-locked.err")}}},
         std::unexpected("O iPhone está bloqueado. Desbloqueie com o código do aparelho e toque em Ler iPhone."), {info}},
        {"validate fails without a pairing marker and no usable code",
         {{info, no_type}, {ask_type, ToolOutput{1, "", ""}}, {validate, ToolOutput{3, "", "ERROR: error code 7)\n"}}},
         std::unexpected("O Vade não conseguiu validar o pareamento (idevicepair 3). Abra o iPhone no Apple Devices ou "
                         "no iTunes deste notebook e repita a leitura."),
         {info, ask_type, validate}},
        {"a paired phone that names no model gives it over AFC",
         {{info, no_type}, {ask_type, ToolOutput{0, "\n", ""}}, {validate, ToolOutput{0, "", ""}},
          {afc, ToolOutput{0, recorded("afc-devinfo.json"), ""}}, {ask_version, ToolOutput{0, "17.0\n", ""}}},
         built_from_answers, {info, ask_type, validate, afc, ask_version}},
        {"and when AFC fails too, the codes of each",
         {{info, no_type}, {ask_type, ToolOutput{0, "\n", ""}}, {validate, ToolOutput{0, "", ""}}, {afc, ToolOutput{1, "", ""}}},
         std::unexpected("Pareamento confirmado. O iPhone não forneceu um modelo válido. Códigos USB (leitura geral 0, "
                         "ProductType 0, AFC 1)."),
         {info, ask_type, validate, afc}},
        {"a query that never ran is named so",
         {{info, unknown_host}, {validate, ToolOutput{0, "", ""}}, {afc, ToolOutput{0, "{\"Model\":7}", ""}}},
         std::unexpected("Pareamento confirmado. O iPhone não forneceu um modelo válido. Códigos USB (leitura geral 255, "
                         "ProductType sem consulta, AFC 0)."),
         {info, validate, info, afc}},
        {"a run error is named by its tool",
         {{info, std::unexpected("A ferramenta excedeu o tempo de resposta.")}},
         std::unexpected("ideviceinfo: A ferramenta excedeu o tempo de resposta."), {info}},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        for (const auto& [k, a] : c.answers) tools.on(k, a);
        // expect_outcome compares a success's stdout or a failure's text with the case; a success
        // must also carry exit code 0.
        auto got = establish_identity(tools, udid);
        testing::expect_outcome(got, c.identity, c.name, [](const ToolOutput& o) { return o.stdout; });
        if (got) EXPECT_EQ(got->code, 0) << c.name;
        EXPECT_EQ(tools.calls, c.calls) << c.name;
    }
}

TEST(IphoneCollect, CheckAndSample) {
    const std::string battery = key("ideviceinfo -u U -q com.apple.mobile.battery");
    const std::string disk = key("ideviceinfo -u U -q com.apple.disk_usage");
    const std::string ioreg = key("idevicediagnostics -u U ioregentry AppleSmartBattery");
    // One script serves both modes: the phone is listed, irecovery exits 255 so no recovery device
    // is seen, and the disk read ends in a timeout.
    auto script = [&](ScriptedTools& tools) {
        tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 255);
        tools.on(info, general).on(battery, recorded("battery.txt")).on(ioreg, recorded("ioreg.xml"));
        tools.on(disk, std::unexpected("A ferramenta excedeu o tempo de resposta."));
    };
    auto kinds = [](const json& report) {
        std::vector<std::string> out;
        for (const auto& o : report["observations"]) out.push_back(o["kind"]);
        return out;
    };

    // Built with the tool kinds present; the sampler below is built without the list.
    ScriptedTools tools({ToolKind::idevice_id, ToolKind::irecovery, ToolKind::idevicediagnostics});
    script(tools);
    auto check = collect_iphone(tools, phone, false);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["operation"], "check");
    EXPECT_EQ((*check)["udid"], udid);
    // Check mode reads identity, battery, disk and ioreg, in that order.
    EXPECT_EQ(kinds(*check), (std::vector<std::string>{"identity", "battery", "disk", "ioreg"}));
    // Each observation result carries code, stderr and stdout, here the general read unchanged.
    EXPECT_EQ((*check)["observations"][0]["result"], (json{{"code", 0}, {"stderr", ""}, {"stdout", general.stdout}}));
    // A read that timed out is evidence too; the collection goes on.
    EXPECT_EQ((*check)["observations"][2]["result"], json::parse(R"({"code":1,"stdout":"","stderr":"Leitura indisponível."})"));
    // The device listing and recovery query run before the reads and again after them, so a phone
    // that left in between is caught, as Refusals shows.
    EXPECT_EQ(tools.calls, (Calls{"idevice_id -l", "irecovery -q", info, battery, disk, ioreg, "idevice_id -l", "irecovery -q"}));
    // Every timeout passed to the tools is one of 15, 10 or 8.
    for (auto t : tools.timeouts) EXPECT_TRUE(t == 15 || t == 10 || t == 8);

    ScriptedTools sampler;   // no idevicediagnostics here
    script(sampler);
    // Sample mode reads the battery alone.
    auto sample = collect_iphone(sampler, phone, true);
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ((*sample)["operation"], "sample");
    EXPECT_EQ(kinds(*sample), (std::vector<std::string>{"battery"}));
}

TEST(IphoneCollect, Refusals) {
    const std::string recovery_serial = "001A2B3C4D5E6F70";
    ScriptedTools in_recovery;
    // An empty listing and an irecovery reply for a recovery device: refused with the
    // unlock-and-trust text after only these two probes, before any read.
    in_recovery.on("idevice_id -l", "").on("irecovery -q", recorded("../devices/irecovery-recovery.txt"));
    EXPECT_EQ(collect_iphone(in_recovery, Target{recovery_serial, Transport::recovery, std::nullopt, "", ""}, true).error(),
              "Desbloqueie e confirme a confiança no computador para ler o iPhone.");
    EXPECT_EQ(in_recovery.calls.size(), 2u);

    // Unplugged while the reads ran: the readings are dropped.
    ScriptedTools gone;
    // Two answers for idevice_id -l: the first lists the phone and the second is empty, so the
    // recheck after the cancelled battery read finds it gone and the whole collection fails.
    gone.on("idevice_id -l", std::string(udid) + "\n").on("idevice_id -l", "").on("irecovery -q", "", 255);
    gone.on(key("ideviceinfo -u U -q com.apple.mobile.battery"), std::unexpected("Operação cancelada."));
    EXPECT_EQ(collect_iphone(gone, phone, true).error(), "O iPhone mudou de modo ou foi desconectado. Atualize a lista.");
}

TEST(IphoneTexts, Checks) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // As the table fixes them, the accepted form is a leading letter and at least two letters, at
    // most 23 (the 23-letter prefix passes, 24 fails). Then come digits, a comma and one to four
    // digits, with nothing after them and no space anywhere.
    const Case product_types[] = {
        {"iPhone14,2", true}, {"iPad8,10", true}, {"abc1,1234", true}, {"Watch6,18", true},
        {"iPhone14", false}, {"i1,2", false}, {"iP1,2", true}, {"1Phone14,2", false}, {"iPhoneX,2", false},
        {"iPhone14,", false}, {"iPhone14,12345", false}, {"iPhone14,2a", false}, {"iPhone 14,2", false},
        {std::string_view("abcdefghijklmnopqrstuvw1,1"), true}, {std::string_view("abcdefghijklmnopqrstuvwx1,1"), false},
    };
    for (const auto& c : product_types) EXPECT_EQ(is_product_type(c.text), c.valid) << c.text;
    // Dot-separated digit groups with none empty and no letters: "17" alone passes, a leading,
    // trailing or doubled dot fails, and sixteen groups still pass.
    const Case versions[] = {
        {"17.0.1", true}, {"17", true}, {"17.", false}, {".17", false}, {"17..0", false},
        {"17.0b", false}, {"", false}, {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", true}, {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.", false},
    };
    for (const auto& c : versions) EXPECT_EQ(is_ios_version(c.text), c.valid) << c.text;

    // A value is found only when the exit code is 0, and a key preceded by spaces on its line is
    // not matched.
    EXPECT_EQ(find_key_value(general, "ProductVersion:"), "17.0");
    EXPECT_EQ(find_key_value(ToolOutput{1, general.stdout, ""}, "ProductVersion:"), std::nullopt);
    EXPECT_EQ(find_key_value(ToolOutput{0, " ProductType: x\n", ""}, "ProductType:"), std::nullopt);

    struct Pairing {
        std::string err;
        int code;
        std::string_view detail;
    };
    // Each row's detail must appear in parentheses in the step's text. Code -5 is named as the TLS
    // secure session and other codes as the USB service. The rows expect 17 over "3 then" and 42
    // over "-5)", with case and a plus sign ignored. A code too large to hold, or none at all,
    // leaves the exit code, shown as "idevicepair N".
    const Pairing pairings[] = {
        {"ERROR: failed with error code -5\n", 1, "sessão segura USB/TLS -5"},
        {"error code 3 then ERROR CODE +17 \r\n", 1, "serviço USB 17"},
        {"no number: error code -5)\nlater line error code 42\n", 1, "serviço USB 42"},
        {"error code 99999999999\n", 2, "idevicepair 2"},
        {"nothing useful\n", 4, "idevicepair 4"},
    };
    for (const auto& p : pairings)
        EXPECT_NE(pairing_step("validar", ToolOutput{p.code, "", p.err}).find(std::string("(") + std::string(p.detail) + ")"),
                  std::string::npos)
            << p.err;

    // Both texts present: the first row of the table decides.
    EXPECT_EQ(trust_refusal(ToolOutput{1, "Passcode is set", "User Denied"}).value().substr(0, 31),
              "O iPhone recusou o pareamento. ");
    // Output with none of the known texts gives no refusal.
    EXPECT_EQ(trust_refusal(ToolOutput{1, "", "all fine"}), std::nullopt);
}

TEST(IphoneTexts, AfcModelInEachForm) {
    const std::string bplist = recorded("afc-devinfo.bplist");
    // The fixture must really be a binary property list, starting with bplist00, for the binary
    // and cut cases to test anything.
    ASSERT_TRUE(bplist.starts_with("bplist00"));
    struct Case {
        const char* name;
        std::string out;
        std::optional<std::string> model;
    };
    // Model is read only as a text value of a top-level dictionary, in JSON, XML or binary form.
    // Other shapes, key: value lines, a binary list cut in half and empty output give no model.
    const Case cases[] = {
        {"JSON", recorded("afc-devinfo.json"), "iPhone14,2"},
        {"XML property list", recorded("afc-devinfo.xml"), "iPhone14,2"},
        {"binary property list", bplist, "iPhone14,2"},
        {"JSON without Model", R"({"model":"iPhone14,2"})", std::nullopt},
        {"Model not a text", R"({"Model":["iPhone14,2"]})", std::nullopt},
        {"JSON array", R"(["iPhone14,2"])", std::nullopt},
        {"key: value lines", "Model: iPhone14,2\n", std::nullopt},
        {"property list that is not a dictionary", "<plist version=\"1.0\"><string>iPhone14,2</string></plist>", std::nullopt},
        {"cut binary property list", bplist.substr(0, bplist.size() / 2), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(afc_model(c.out), c.model) << c.name;
}

} // namespace
} // namespace vade
