/*
 * Tests three readers behind app visuals. parse_usage_stats turns a usagestats dump into each
 * package's last use for one user, and an oracle reader cross-checks it. read_visuals_batch judges
 * the helper's ZURIZ_APP and ZURIZ_DONE lines for one batch. app_visuals_task works on a scripted
 * phone: it checks the user, reads usage stats, pushes a helper dex to a temporary phone path and
 * runs it over batches of 16 packages. It then merges labels, icons and last use into the analysis
 * document and removes the file. VisualsPhone scripts a full successful run, and each test changes
 * one answer to see what is kept, which warnings appear, and whether cleanup still happens.
 */
#include "android/app_visuals.h"

#include <gtest/gtest.h>

#include "android/phone_values.h"
#include "android/scripted_phone.h"
#include "android/usage_stats.h"
#include "android/usage_stats_oracle.h"
#include "base/base64.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;

constexpr const char* run_id = "0123456789abcdef0123456789abcdef";
// The phone path ends with run_id, so the pushed file, the chmod, the helper's CLASSPATH and the
// rm all name the same per-run file.
const std::string phone_file = "/data/local/tmp/ruzozivev-icons-0123456789abcdef0123456789abcdef.dex";

// A PNG's first bytes: the signature and an IHDR chunk of the given size.
std::string png(std::uint32_t w, std::uint32_t h) {
    // The eight-byte PNG signature, then the IHDR chunk header: its length 13 as four big-endian
    // bytes, followed by the type.
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace zero, then four
    // bytes in the CRC slot. The result is base64 because the helper sends icons that way.
    b += std::string("\x08\x06\0\0\0", 5) + "crc!";
    return base64_encode(b);
}

// Lines of other characters, and names and keys at many offsets in a line,
// read as the second reading reads them: at the dump's end, and with more of
// the dump after them.
TEST(UsageStats, EveryLineReadsAsItsWordsSay) {
    // No-break space and em space are white space outside ASCII. These lines assert no fixed
    // values, only that parsing succeeds and agrees with the oracle reader.
    const std::string nbsp = "\u00A0", em = "\u2003";
    const std::string used = " lastTimeUsed=\"2024-05-01 10:00:00\"";
    const std::string event = "time=\"2024-05-01 11:30:00\" type=ACTIVITY_RESUMED";
    std::vector<std::string> lines = {
        "    package=com.a" + nbsp + "x" + used,                       // the name ends at other white space
        "    " + event + nbsp + "package=com.b",                      // so does the foreground type
        "    " + event + " package=com.c class=A" + em + "ção",       // settled before the other characters
        "    x" + nbsp + "package=com.d" + used,                      // a word opened by other white space
        em + "package=com.e" + used,                                   // a line opened by it
        "    package=com.f" + used + " note=é",                       // other characters after the time
        "    package=com.g" + used + " type=MOVE_TO_FOREGROUND" + nbsp, // the type's end is not ASCII
        "    package=com.h" + std::string("\xff") + used,              // a byte that is no character
        "    time=\"2024-05-01 11:30:00\" type=ACTIVITY_RESUMED package=com.k",   // the name ends the line
        " package=com.l lastTimeUsed=\"2024-05-01 10:00:00\"",
        "\tpackage=com.m" + used,                                    // an indent that is not spaces
        " \x01 package=com.n" + used,                                // a control byte that is no white space
        std::string(16, ' ') + "package=com.o" + used,               // an indent as long as a step's quarter
    };
    // The same uses with the signs shifted across the steps, and names that
    // cross them.
    for (int pad = 0; pad < 66; ++pad) {
        // With pad running to 65, each sign lands at every offset across more than one 64-byte
        // step, a step being four times the 16-space indent named above.
        lines.push_back(std::string(static_cast<std::size_t>(pad) + 1, ' ') + "package=com.p" + std::to_string(pad) + used);
        lines.push_back(" " + std::string(static_cast<std::size_t>(pad), 'x') + " " + event + " package=com.q" +
                        std::string(static_cast<std::size_t>(pad), 'q') + nbsp);
        // Odd and even pads alternate between ending on ASCII and ending on a non-ASCII word.
        lines.push_back(" package=com.r" + std::string(static_cast<std::size_t>(pad), 'r') + " time=\"2024-05-01 11:30:00\"" +
                        " type=ACTIVITY_RESUMED" + (pad % 2 ? "" : " é"));
    }
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // Each line is read once at the very end of the dump and once followed by another section
        // header and a long run of spaces, so the boundary handling is exercised both ways.
        for (const std::string& after : {std::string(), "    In-memory weekly stats\n" + std::string(80, ' ') + "\n"}) {
            const std::string dump = "user=10\n" + line + "\n" + after;
            auto got = parse_usage_stats(dump, 10);
            ASSERT_TRUE(got);
            EXPECT_EQ(got, testing::oracle_usage_stats(dump, 10));
        }
    }
}

TEST(UsageStats, SectionsTimesAndSources) {
    const std::string dump =
        "user=0\n"
        "  package=com.other lastTimeUsed=\"2024-05-03 09:00:00\"\n"
        "user=10\n"
        "  In-memory daily stats\n"
        "    package=com.bank lastTimeUsed=\"2024-05-01 10:00:00\" totalTime=\"00:10\"\n"
        "\n"
        "    time=\"2024-05-01 11:30:00\" type=ACTIVITY_RESUMED package=com.bank class=.Main\n"
        "    time=\"2024-05-01 09:00:00\" type=MOVE_TO_FOREGROUND package=com.bank\n"
        "    package=com.leap lastTimeUsed=\"2024-02-29 10:00:00\"\n"
        "    package=com.notleap lastTimeUsed=\"2023-02-29 10:00:00\"\n"
        "    package=com.old lastTimeUsed=\"1999-12-31 23:59:59\"\n"
        "    package=com.bad;x lastTimeUsed=\"2024-05-01 10:00:00\"\n"
        "    package=com.sixty lastTimeUsed=\"2024-05-01 10:00:60\"\n"
        "    package=com.short lastTimeUsed=\"2024-05-01 10:00\"\n"
        "    time=\"2024-06-01 08:00:00\" type=ACTIVITY_PAUSED package=com.paused lastTimeUsed=\"2024-01-01 00:00:00\"\n"
        "    package=com.tie lastTimeUsed=\"2024-05-01 12:00:00\"\n"
        "    time=\"2024-05-01 12:00:00\" type=ACTIVITY_RESUMED package=com.tie\n"
        "Other section\n"
        "    package=com.after lastTimeUsed=\"2024-05-01 10:00:00\"\n";
    // The user=0 section is skipped. com.bank's ACTIVITY_RESUMED at 11:30 beats its 10:00
    // lastTimeUsed and switches the source to "activity"; the earlier 09:00 foreground event does
    // not replace it. Dropped lines: 2023-02-29 (not a leap year), a 1999 time, the ";" name,
    // second 60, and a time without seconds. ACTIVITY_PAUSED is not a use, so com.paused keeps its
    // lastTimeUsed. The unindented "Other section" line ends user 10, leaving com.after out.
    const std::map<std::string, LastUse> want = {
        {"com.bank", {"2024-05-01 11:30:00", "activity"}},
        {"com.leap", {"2024-02-29 10:00:00", "usage-stats"}},
        {"com.paused", {"2024-01-01 00:00:00", "usage-stats"}},
        {"com.tie", {"2024-05-01 12:00:00", "usage-stats"}},   // of two equal times, the first stays
    };
    auto got = parse_usage_stats(dump, 10);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(testing::oracle_usage_stats(dump, 10), want);   // the second reading, held to the same table

    // The asked section opened by an indented line among another user's uses.
    std::string among = "user=0\n";
    for (int i = 0; i < 4; ++i) among += "    package=com.skip lastTimeUsed=\"2024-05-01 10:00:00\" totalTimeUsed=\"00:12\"\n";
    // A header indented with tab and space still opens user 10, and the four user=0 lines before
    // it never leak into the result.
    among += "\t user=10\n    package=com.found lastTimeUsed=\"2024-05-01 10:00:00\"\n" + std::string(70, ' ') + "\n";
    EXPECT_EQ(parse_usage_stats(among, 10), (std::map<std::string, LastUse>{{"com.found", {"2024-05-01 10:00:00", "usage-stats"}}}));

    // A missing section gives nullopt, which is distinct from an empty map.
    EXPECT_EQ(parse_usage_stats(dump, 5), std::nullopt);                       // no section for the user
    // "user=+5" is read as user 5: the section exists but holds no uses, so the result is an empty
    // map.
    EXPECT_EQ(parse_usage_stats("user=+5\n  nothing\n", 5), (std::map<std::string, LastUse>{}));
    EXPECT_EQ(parse_usage_stats(std::nullopt, 0), std::nullopt);
    // 8388609 is 8 MiB plus one byte, so a dump one byte over 8 MiB is refused outright.
    EXPECT_EQ(parse_usage_stats(std::string(8388609, ' '), 0), std::nullopt);
}

TEST(VisualsBatch, HelperLinesJudged) {
    const std::vector<std::string> batch = {"com.a", "com.b"};
    const std::string name = base64_encode("Banco\u202E X");
    const std::string good = png(96, 96);
    using R = std::expected<std::map<std::string, AppVisual>, std::string>;
    struct Case {
        const char* name;
        std::string out;
        R result;
    };
    const std::map<std::string, AppVisual> both_none = {{"com.a", {}}, {"com.b", {}}};
    // The lines are read for user 7. "noise" before them is skipped, "+7" counts as 7, and the end
    // line may be padded with spaces. Names are base64-decoded with U+202E removed, and icons
    // become data URLs. A blank or invalid UTF-8 name, a 128 px or non-square icon, unpadded
    // base64, a non-PNG, a 4097-character name or a 150000-character icon only blank the field.
    // Structural faults fail the whole batch instead: an end line that is repeated, missing or has
    // the wrong count, or a missing package is incomplete. Another user, an unrequested or
    // repeated package, or a sixth field is invalid.
    const Case cases[] = {
        {"names and icons",
         "noise\nZURIZ_APP 7 com.a " + name + " " + good + "\nZURIZ_APP +7 com.b - -\n  ZURIZ_DONE 7 2  \n",
         std::map<std::string, AppVisual>{{"com.a", {"Banco X", "data:image/png;base64," + good}}, {"com.b", {}}}},
        {"128 px icon, blank and broken names",
         "ZURIZ_APP 7 com.a " + base64_encode(" \t") + " " + png(128, 128) + "\nZURIZ_APP 7 com.b " +
             base64_encode("\xff\xfe") + " " + png(96, 95) + "\nZURIZ_DONE 7 2\n",
         both_none},
        {"unpadded name, not a PNG",
         "ZURIZ_APP 7 com.a QmFuY28 " + base64_encode("GIF89a and more than twenty-four bytes") +
             "\nZURIZ_APP 7 com.b " + std::string(4097, 'A') + " " + std::string(150000, 'A') + "\nZURIZ_DONE 7 2\n",
         both_none},
        {"second end line", "ZURIZ_APP 7 com.a - -\nZURIZ_APP 7 com.b - -\nZURIZ_DONE 7 2\nZURIZ_DONE 7 2\n",
         std::unexpected("Leitura de ícones incompleta.")},
        {"no end line", "ZURIZ_APP 7 com.a - -\nZURIZ_APP 7 com.b - -\n", std::unexpected("Leitura de ícones incompleta.")},
        {"end line for another count", "ZURIZ_APP 7 com.a - -\nZURIZ_APP 7 com.b - -\nZURIZ_DONE 7 3\n",
         std::unexpected("Leitura de ícones incompleta.")},
        {"a package missing", "ZURIZ_APP 7 com.a - -\nZURIZ_DONE 7 2\n", std::unexpected("Leitura de ícones incompleta.")},
        {"another user", "ZURIZ_APP 8 com.a - -\nZURIZ_APP 7 com.b - -\nZURIZ_DONE 7 2\n",
         std::unexpected("Perfil ou aplicativo inválido na leitura de ícones.")},
        {"a package not asked for", "ZURIZ_APP 7 com.c - -\nZURIZ_DONE 7 2\n",
         std::unexpected("Perfil ou aplicativo inválido na leitura de ícones.")},
        {"the same package twice", "ZURIZ_APP 7 com.a - -\nZURIZ_APP 7 com.a - -\nZURIZ_DONE 7 2\n",
         std::unexpected("Perfil ou aplicativo inválido na leitura de ícones.")},
        {"six fields", "ZURIZ_APP 7 com.a - - x\nZURIZ_DONE 7 2\n",
         std::unexpected("Perfil ou aplicativo inválido na leitura de ícones.")},
        {"over 4 MiB", std::string(4194305, '\n'), std::unexpected("Resposta de ícones excede o limite.")},
    };
    for (const auto& c : cases) EXPECT_EQ(read_visuals_batch(c.out, 7, batch), c.result) << c.name;
}

// A phone in user 0 with `count` apps analysed, the helper present, and
// the helper answering every batch with names only.
struct VisualsPhone {
    testing::TempDir runtime;
    ScriptedPhone p;
    // "summary" is not touched by the task, so seeing it come back shows that other keys survive
    // the merge.
    json document = {{"userId", 0}, {"apps", json::array()}, {"summary", "kept"}};
    std::vector<std::vector<std::string>> batches;

    explicit VisualsPhone(int count, bool helper = true) {
        if (helper) testing::write_text(runtime.path() / "android-helper" / "app-visuals-r12.dex", "dex\n035");
        p.runtime_dir = runtime.path();
        for (int i = 0; i < count; ++i)
            document["apps"].push_back({{"packageName", "com.app" + std::to_string(i)}, {"label", "old"}});
        // Packages are cut into consecutive batches of 16 in document order; 20 apps give 16 and
        // 4.
        for (int i = 0; i < count; i += 16) {
            std::vector<std::string> batch;
            for (int j = i; j < std::min(count, i + 16); ++j) batch.push_back("com.app" + std::to_string(j));
            batches.push_back(batch);
        }
        // Only com.app1 has a recorded use, so the other apps are left without a last-use time.
        p.tools.on(std::string(shell) + "dumpsys usagestats",
                   "user=0\n  package=com.app1 lastTimeUsed=\"2024-05-01 10:00:00\"\n");
        p.tools.on("adb -t 3 push " + (runtime.path() / "android-helper/app-visuals-r12.dex").string() + " " +
                       phone_file,
                   "1 file pushed\n");
        p.tools.on(std::string(shell) + "chmod 444 " + phone_file, "");
        p.cleanup.on(std::string(shell) + "rm -f " + phone_file, "");
        // Each batch's helper call gets names and no icon ("-"), with the end line counting the
        // batch.
        for (const auto& batch : batches) answer(batch, names_for(batch));
    }
    std::string helper_call(const std::vector<std::string>& batch) const {
        // The helper runs through app_process with the pushed dex as CLASSPATH, and the user and
        // each package follow as separate words.
        std::string line = std::string(shell) + "CLASSPATH=" + phone_file +
                           " app_process / com.ruzozivev.helper.AppVisuals 0";
        for (const auto& b : batch) line += " " + b;
        return line;
    }
    static std::string names_for(const std::vector<std::string>& batch) {
        std::string out;
        for (const auto& b : batch) out += "ZURIZ_APP 0 " + b + " " + base64_encode("Nome " + b) + " -\n";
        return out + "ZURIZ_DONE 0 " + std::to_string(batch.size()) + "\n";
    }
    // replace swaps the answer the constructor scripted, so a test can spoil one batch after
    // construction.
    void answer(const std::vector<std::string>& batch, ScriptedPhone::Answer a) { p.tools.replace(helper_call(batch), a); }
    void answer(const std::vector<std::string>& batch, std::string out) { answer(batch, ToolOutput{0, out, ""}); }
    std::expected<json, std::string> run() { return app_visuals_task(p.job(), phone, document, run_id); }
    // Exactly one rm, so the file is removed once and never left behind or deleted twice.
    bool removed() const { return std::ranges::count(p.cleanup.calls, std::string(shell) + "rm -f " + phone_file) == 1; }
};

TEST(AppVisuals, TwentyAppsInTwoBatches) {
    VisualsPhone v(20);
    auto got = v.run();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["summary"], "kept");
    // A fully successful run adds no "warnings" key at all.
    EXPECT_FALSE(got->contains("warnings"));
    const auto& apps = (*got)["apps"];
    EXPECT_EQ(apps[1], (json{{"packageName", "com.app1"}, {"label", "Nome com.app1"},
                             {"lastUsed", {{"at", "2024-05-01 10:00:00"}, {"source", "usage-stats"}}}}));
    EXPECT_EQ(apps[19]["label"], "Nome com.app19");
    // com.app0 has no use in the dump, so its lastUsed compares equal to null.
    EXPECT_EQ(apps[0]["lastUsed"], nullptr);
    // The second batch holds only the last 4 packages, and its helper line runs exactly once.
    EXPECT_EQ(std::ranges::count(v.p.tools.calls, v.helper_call(v.batches[1])), 1);
    EXPECT_EQ(v.batches[1].size(), 4u);
    EXPECT_TRUE(v.removed());
}

// Each way the helper's run can end early: what is kept, the warnings in
// their order, and the phone file removed in every case.
TEST(AppVisuals, HelperFailuresKeepEarlierBatchesAndRemoveTheFile) {
    constexpr const char* partial =
        "Alguns nomes e ícones não puderam ser lidos. Os aplicativos continuam disponíveis pelo identificador.";
    struct Case {
        const char* name;
        std::function<void(VisualsPhone&)> setup;
        bool first_batch_kept;
        std::vector<std::string> warnings;
    };
    // A bad second batch keeps the first batch's names and warns once. A failing first batch
    // leaves every label "old", so the second batch's answer is not applied either. A cancel turns
    // into an error, but the file is still removed. A failed removal keeps every name and only
    // adds its own warning.
    const Case cases[] = {
        {"second end line in the second batch",
         [](VisualsPhone& v) { v.answer(v.batches[1], VisualsPhone::names_for(v.batches[1]) + "ZURIZ_DONE 0 4\n"); },
         true, {partial}},
        {"no end line in the second batch", [](VisualsPhone& v) { v.answer(v.batches[1], "ZURIZ_APP 0 com.app16 - -\n"); },
         true, {partial}},
        {"helper exits 1", [](VisualsPhone& v) { v.answer(v.batches[0], ToolOutput{1, "", "dalvikvm: error"}); }, false,
         {partial}},
        {"cancel during the first batch",
         [](VisualsPhone& v) { v.p.cancel_at = v.helper_call(v.batches[0]); }, false, {}},
        {"removal fails",
         [](VisualsPhone& v) {
             // A fresh ScriptedTools drops the constructor's rm answer so it can be rescripted to
             // exit 1.
             v.p.cleanup = testing::ScriptedTools();
             v.p.cleanup.on(std::string(shell) + "rm -f " + phone_file, "", 1);
         },
         true, {"Não foi possível remover o arquivo temporário do leitor de ícones."}},
    };
    for (const auto& c : cases) {
        VisualsPhone v(20);
        c.setup(v);
        auto got = v.run();
        EXPECT_TRUE(v.removed()) << c.name;
        if (c.name == std::string("cancel during the first batch")) {
            EXPECT_EQ(got, std::unexpected(std::string("Operação cancelada."))) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ((*got)["apps"][0]["label"], c.first_batch_kept ? "Nome com.app0" : "old") << c.name;
        // The last app gets its new name only in the removal-failure row, the one whose single
        // warning is not the partial one.
        EXPECT_EQ((*got)["apps"][19]["label"], c.warnings.size() == 1 && c.warnings[0] != partial ? "Nome com.app19" : "old")
            << c.name;
        // A missing "warnings" key reads as an empty array, which matches rows that expect none.
        EXPECT_EQ((*got).value("warnings", json::array()), json(c.warnings)) << c.name;
    }
}

TEST(AppVisuals, WhenNoHelperRuns) {
    constexpr const char* no_history = "Último uso indisponível: o Android não forneceu o histórico deste perfil.";
    {   // 1201 apps: last use for each, and the one warning about names and icons.
        // With 1201 apps no dex is pushed and no cleanup runs, yet every app still receives a
        // last-use entry.
        VisualsPhone v(1201);
        auto got = v.run();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*got)["warnings"], json::array({"Nomes e ícones indisponíveis para este inventário."}));
        for (const auto& app : (*got)["apps"]) ASSERT_TRUE(app.contains("lastUsed"));
        EXPECT_EQ((*got)["apps"][1]["lastUsed"]["at"], "2024-05-01 10:00:00");
        EXPECT_TRUE(v.p.cleanup.calls.empty());
        EXPECT_EQ(std::ranges::count_if(v.p.tools.calls, [](const std::string& c) { return c.starts_with("adb -t 3 push"); }), 0);
    }
    {   // A package name a shell would read as a command never reaches the helper's line.
        VisualsPhone v(3);
        // One unusable package name makes the task skip the helper for the whole inventory. A
        // non-list "warnings" value is replaced by a fresh array.
        v.document["apps"][1]["packageName"] = "com.x;reboot";
        v.document["warnings"] = "not a list";
        v.p.tools.replace(std::string(shell) + "dumpsys usagestats", ToolOutput{1, "", ""});
        auto got = v.run();
        ASSERT_TRUE(got) << got.error();
        // The failed usage dump's warning comes first, then the names-and-icons warning.
        EXPECT_EQ((*got)["warnings"], json::array({no_history, "Nomes e ícones indisponíveis para este inventário."}));
        for (const auto& call : v.p.tools.calls) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
    }
    {   // No helper in this installation.
        VisualsPhone v(3, false);
        auto got = v.run();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*got)["warnings"], json::array({"Leitor de ícones indisponível nesta instalação."}));
    }
    {   // An empty list: unchanged, and nothing but the checks runs.
        VisualsPhone v(0);
        auto got = v.run();
        ASSERT_TRUE(got) << got.error();
        // With no apps the document comes back equal to its input, and only the user check reaches
        // the shell, not even dumpsys.
        EXPECT_EQ(*got, v.document);
        EXPECT_TRUE(v.p.shell_calls() == std::vector<std::string>{"am get-current-user"});
    }
}

TEST(AppVisuals, RefusalsOfTheDocumentAndTheUser) {
    struct Case {
        const char* name;
        json document;
        std::vector<const char*> users;
        std::string error;
    };
    // userId must be an integer from 0 to 100000, and "apps" must exist. A phone on another user
    // is refused up front. A user that differs in a later read, here the fourth answer, fails the
    // whole task with the icon-specific message instead of a warning.
    const Case cases[] = {
        {"user above 100000", {{"userId", 100001}, {"apps", json::array()}}, {"0\n"}, "Perfil da análise inválido."},
        {"negative user", {{"userId", -1}, {"apps", json::array()}}, {"0\n"}, "Perfil da análise inválido."},
        {"fractional user", {{"userId", 0.5}, {"apps", json::array()}}, {"0\n"}, "Perfil da análise inválido."},
        {"no apps", {{"userId", 0}}, {"0\n"}, "Inventário inválido."},
        {"other user on the phone", {{"userId", 0}, {"apps", json::array()}}, {"10\n"},
         "O perfil Android mudou. Analise novamente."},
        {"user switched during the icons", {{"userId", 0}, {"apps", json::array({{{"packageName", "com.app0"}}})}},
         {"0\n", "0\n", "0\n", "10\n"}, "O perfil Android mudou durante a leitura de ícones. Analise novamente."},
    };
    for (const auto& c : cases) {
        VisualsPhone v(1);
        // New tools drop everything the constructor scripted, so each row supplies its own user
        // answers alongside the device listings, the push, the chmod and the helper call.
        v.p.tools = testing::ScriptedTools();
        v.p.tools.on(testing::adb_list, testing::listed).on(testing::fastboot_list, "");
        for (auto u : c.users) v.p.tools.on(std::string(shell) + "am get-current-user", u);
        v.p.tools.on(v.helper_call(v.batches[0]), VisualsPhone::names_for(v.batches[0]));
        v.p.tools.on("adb -t 3 push " + (v.runtime.path() / "android-helper/app-visuals-r12.dex").string() + " " +
                         phone_file, "");
        v.p.tools.on(std::string(shell) + "chmod 444 " + phone_file, "");
        v.document = c.document;
        EXPECT_EQ(v.run(), std::unexpected(c.error)) << c.name;
    }
}

} // namespace
} // namespace vade
