/*
 * Runs android_collect against a ScriptedPhone, whose tools answer scripted replies and record
 * each call, argument vector and timeout, so the tests can check what ran and in which order as
 * well as the JSON that comes back. Covers the full adb capture, a cancel partway through, a phone
 * that disappears before the last listing, fastboot's single getvar, and refusals made before any
 * shell line runs.
 */
#include "android/android_collect.h"

#include <gtest/gtest.h>

#include "android/scripted_phone.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;

// The plan is ordered by name: account_dump first, and the last entry's line is "cmd wifi status".
TEST(CapturePlan, ThirtySixReadOnlyLinesInNameOrder) {
    auto plan = capture_plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 36u);
    EXPECT_EQ(plan->begin()->first, "account_dump");
    EXPECT_EQ(plan->rbegin()->second, "cmd wifi status");
    // Quotes and redirections belong to the line the phone's shell reads.
    EXPECT_EQ(plan->at("lockscreen"), "dumpsys lock_settings 2>/dev/null | grep -iE 'CredentialType|credential type'");
    // The sysfs loop is compared character for character, so its quoting survives in the single
    // shell argument.
    EXPECT_TRUE(plan->at("battery_sysfs").find(R"(echo "ZURIZ_FIELD=$supply/$key"; cat "$f" 2>&1)") !=
                std::string::npos);
}

// Every line runs as one argument after "shell", in name order, 12 s each;
// the exit code decides the status and the text is kept either way; a run
// that fails without a cancel marks its section and the next one runs.
TEST(AndroidCollect, EverySectionWithItsStatusAndText) {
    ScriptedPhone p;
    auto plan = *capture_plan();
    // With the "é" prepended, the wifi output is 200001 bytes, far over what a section keeps.
    const std::string wide(199999, 'x');
    // Each line prints its own name, so a section's text shows which line produced it.
    for (const auto& [name, line] : plan) p.tools.on(shell + line, name + "\n");
    p.tools.replace(shell + plan["battery"], ToolOutput{0, "", ""});                                // prints nothing
    p.tools.replace(shell + plan["lockscreen"], ToolOutput{1, "", ""});                          // a grep without a match
    p.tools.replace(shell + plan["dropbox"], std::unexpected(std::string("A ferramenta excedeu o tempo de resposta.")));
    p.tools.replace(shell + plan["getprop"], std::unexpected(std::string("A resposta excedeu o limite.")));
    p.tools.replace(shell + plan["wifi"], ToolOutput{0, "é" + wide, "erro"});                // 200001 characters joined

    auto got = android_collect(p.job(), phone);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["mode"], "adb");
    EXPECT_EQ((*got)["serial"], "R58M31ABCDE");
    EXPECT_EQ((*got)["collection"].size(), 36u);
    // Sections hold stdout, "\n", then stderr, e.g. "account_dump\n" plus "\n" gives
    // "account_dump\n\n"; only the two runs that failed without output (dropbox, getprop) lack a
    // section, hence 34 of 36.
    EXPECT_EQ((*got)["sections"].size(), 34u);
    EXPECT_EQ((*got)["collection"]["account_dump"], (json{{"status", "available"}}));
    EXPECT_EQ((*got)["sections"]["account_dump"], "account_dump\n\n");
    EXPECT_EQ((*got)["sections"]["battery"], "\n");
    // A non-zero exit marks the status failed, yet its text, here just "\n", is still kept.
    EXPECT_EQ((*got)["collection"]["lockscreen"]["status"], "failed");
    EXPECT_EQ((*got)["sections"]["lockscreen"], "\n");
    for (const char* gone : {"dropbox", "getprop"}) {
        EXPECT_EQ((*got)["collection"][gone]["status"], "failed") << gone;
        EXPECT_FALSE((*got)["sections"].contains(gone)) << gone;
    }
    const std::string cut = (*got)["sections"]["wifi"];
    // The cut is at 120000 characters, not bytes: the two-byte "é" and 119999 'x' make 120001
    // bytes, and "\n" with "erro" fall beyond it.
    EXPECT_EQ(cut.size(), 120001u);   // "é" is two bytes, then 119999 of 'x'
    EXPECT_TRUE(cut.starts_with("é"));

    // Listing, user-free: the plan in name order between two listings.
    std::vector<std::vector<std::string>> shell_argvs;
    for (const auto& a : p.tools.argvs)
        if (a.size() > 2 && a[2] == "shell") shell_argvs.push_back(a);
    ASSERT_EQ(shell_argvs.size(), 36u);
    auto it = plan.begin();
    // Each shell run selects the phone by transport id 3 with "-t" and passes the whole line as
    // the one argument after "shell".
    for (const auto& a : shell_argvs) EXPECT_EQ(a, (std::vector<std::string>{"-t", "3", "shell", (it++)->second}));
    EXPECT_EQ(p.tools.calls.front(), "adb devices -l");
    EXPECT_EQ(p.tools.calls.back(), "fastboot devices");
    // Slot 2 of the recorded timeouts holds 12 s here and 30 s for fastboot getvar below.
    EXPECT_EQ(p.tools.timeouts[2], 12u);
}

TEST(AndroidCollect, CancelInTheFifthSectionEndsWithTheRunnersSentence) {
    ScriptedPhone p;
    auto plan = *capture_plan();
    for (const auto& [name, line] : plan) p.tools.on(shell + line, "x");
    auto fifth = std::next(plan.begin(), 4);
    // The cancel fires on the fifth plan line, so exactly five shell calls run and no result is
    // returned.
    p.cancel_at = shell + fifth->second;
    auto got = android_collect(p.job(), phone);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Operação cancelada.");
    EXPECT_EQ(p.shell_calls().size(), 5u);
}

TEST(AndroidCollect, PhoneUnpluggedBeforeTheLastCheck) {
    ScriptedPhone p;
    // The first listing shows the phone and a later one does not, so the run fails only at the
    // last check, after all 36 lines ran.
    p.tools.replace(testing::adb_list, ToolOutput{0, testing::listed, ""}).on(testing::adb_list, testing::not_listed);
    auto got = android_collect(p.job(), phone);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "O aparelho mudou ou foi desconectado. Atualize a lista.");
    EXPECT_EQ(p.shell_calls().size(), 36u);
}

TEST(AndroidCollect, FastbootGetvarWhateverTheExitCode) {
    ScriptedPhone p;
    p.tools.replace(testing::fastboot_list, ToolOutput{0, "R58M31ABCDE\tfastboot\n", ""});
    // getvar exits 1 and prints to stderr, yet the collection succeeds and keeps that text after
    // the "\n" separator.
    p.tools.on("fastboot -s R58M31ABCDE getvar all", "", 1, "(bootloader) product:beyond1\nall: Done!\n");
    auto got = android_collect(p.job(), testing::fastboot_phone);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::parse(R"({"collection":{},"mode":"fastboot",
        "sections":{"getvar":"\n(bootloader) product:beyond1\nall: Done!\n"},"serial":"R58M31ABCDE"})"));
    EXPECT_EQ(p.tools.timeouts[2], 30u);
    EXPECT_TRUE(p.shell_calls().empty());

    ScriptedPhone q;
    q.tools.replace(testing::fastboot_list, ToolOutput{0, "R58M31ABCDE\tfastboot\n", ""});
    // When the tool itself fails, its message becomes the collection's error unchanged.
    q.tools.on("fastboot -s R58M31ABCDE getvar all", std::unexpected(std::string("A ferramenta excedeu o tempo de resposta.")));
    EXPECT_EQ(android_collect(q.job(), testing::fastboot_phone).error(), "A ferramenta excedeu o tempo de resposta.");
}

TEST(AndroidCollect, TargetRefusalsBeforeAnythingRuns) {
    struct Case {
        const char* name;
        Target target;
        std::string listing;
        const char* error;
    };
    // Bad serial or iPhone transport: invalid device; transport id 2 against the listed 3: changed
    // or unplugged; an unauthorized state: the unlock request.
    const Case cases[] = {
        {"bad serial", {"-s x", Transport::adb, 3, "", ""}, testing::listed, "Aparelho Android inválido."},
        {"iPhone", {"R58M31ABCDE", Transport::iphone, 3, "", ""}, testing::listed, "Aparelho Android inválido."},
        {"re-plugged", {"R58M31ABCDE", Transport::adb, 2, "", ""}, testing::listed,
         "O aparelho mudou ou foi desconectado. Atualize a lista."},
        {"unauthorised", phone, "List of devices attached\nR58M31ABCDE unauthorized transport_id:3\n",
         "Desbloqueie o aparelho e autorize a depuração USB."},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        p.tools.replace(testing::adb_list, ToolOutput{0, c.listing, ""});
        auto got = android_collect(p.job(), c.target);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
        // Each refusal happens before any shell line runs.
        EXPECT_TRUE(p.shell_calls().empty()) << c.name;
    }
}

} // namespace
} // namespace vade
