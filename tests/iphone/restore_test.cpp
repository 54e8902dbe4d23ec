/*
 * Tests the restore flow from its parts up to full runs. Progress lines are parsed for a percent
 * and kept in a bounded, truncated log. Tool arguments and JSON state are built from a
 * RestoreState. The target phone is identified from scripted tool output in normal, Recovery and
 * DFU modes. RestoreRunTest runs a real fake idevicerestore against an IPSW selection built in
 * SetUp. It collects every state event under `mu` and signals `cv`, so tests can wait for a phase,
 * call stop and then inspect the last event and the restore cache.
 */
#include "iphone/restore_job.h"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "iphone/zip_fixture.h"
#include "support/bundled_program.h"
#include "support/fake_clock.h"
#include "support/fake_tools.h"
#include "support/process_probe.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedTools;

// Used both as the serial and as the target identifier of `phone`.
constexpr const char* udid = "00008030-001A2B3C4D5E802E";
const Target phone{udid, Transport::iphone, std::nullopt, udid, "connected"};

TEST(RestoreLines, Percent) {
    struct Case {
        const char* line;
        std::optional<std::uint8_t> want;
    } cases[] = {
        {"[=====>     ] 45.5%", 46},
        {"Sending filesystem 12 %", 12},
        {"100.0% done", 100},
        {"0.5%", 1},
        {"+7%", 7},
        {"1e1%", 10},
        {"101%", std::nullopt},
        {"-5%", std::nullopt},
        {"abc%", std::nullopt},
        {"%50", std::nullopt},
        {"inf%", std::nullopt},
        {"nan%", std::nullopt},
        {"0x10%", std::nullopt},
        {"50% then 75%", 50},
        {"no sign", std::nullopt},
        {"wide\xE3\x80\x80" "30%", 30},   // an ideographic space splits words too
    };
    for (const auto& c : cases) EXPECT_EQ(line_percent(c.line), c.want) << c.line;
}

TEST(RestoreLines, KeepsTheLast300CutTo2000Characters) {
    RestoreState s;
    apply_restore_line(s, "at 20%");
    apply_restore_line(s, "no progress here");
    EXPECT_EQ(s.percent, 20) << "a line without a percent keeps the last one";
    // The kept line is cut to 2,000 characters before it is searched, so the " 90%" after them is
    // gone and the percent stays at 20.
    apply_restore_line(s, std::string(2000, 'x') + " 90%");
    EXPECT_EQ(s.percent, 20) << "a '%' past character 2,000 is not seen";
    EXPECT_EQ(s.lines.back().size(), 2000u);
    std::string wide;
    // 2,500 two-byte characters are cut to 2,000 characters, which is 4,000 bytes.
    for (int i = 0; i < 2500; ++i) wide += "\xC3\xA9";
    apply_restore_line(s, wide);
    EXPECT_EQ(s.lines.back().size(), 4000u) << "characters, not bytes";

    RestoreState many;
    for (int i = 1; i <= 301; ++i) apply_restore_line(many, "line " + std::to_string(i));
    ASSERT_EQ(many.lines.size(), 300u);
    EXPECT_EQ(many.lines.front(), "line 2");
    EXPECT_EQ(many.lines.back(), "line 301");
}

TEST(RestoreLines, ArgumentsAndJson) {
    // The ECID is passed with a 0x prefix. "-e" appears only when erase is requested, just before
    // the IPSW path.
    EXPECT_EQ(restore_arguments("ab", "/w/restore-cache/s", false, "/f/x.ipsw"),
              (std::vector<std::string>{"-i", "0xab", "-y", "-C", "/w/restore-cache/s", "/f/x.ipsw"}));
    EXPECT_EQ(restore_arguments("ab", "/c", true, "/f/x.ipsw"),
              (std::vector<std::string>{"-i", "0xab", "-y", "-C", "/c", "-e", "/f/x.ipsw"}));
    RestoreState s{"tec-1", "sid", udid, "running", {"a"}, "m", std::nullopt};
    // An unset percent is written as null. The keys appear in the order owner, session_id, target,
    // phase, percent, lines, message.
    EXPECT_EQ(restore_event_json(s).dump(),
              R"({"owner":"tec-1","session_id":"sid","target":")" + std::string(udid) +
                  R"(","phase":"running","percent":null,"lines":["a"],"message":"m"})");
    s.percent = 7;
    EXPECT_EQ(restore_state_json(s).begin().key(), "lines");
    EXPECT_EQ(restore_state_json(s)["percent"], 7);
}

TEST(RestoreTargetCheck, HexAndDecimal) {
    // A leading '+' and mixed case are accepted, but a "0x" prefix, a minus sign, 17 digits (over
    // 64 bits) and trailing spaces are refused.
    EXPECT_EQ(parse_hex_u64("+0AbC"), 0xabcu);
    EXPECT_EQ(parse_hex_u64("ffffffffffffffff"), UINT64_MAX);
    for (const char* bad : {"", "+", "-", "-1", "0x1", "g", "10000000000000000", "1 "})
        EXPECT_FALSE(parse_hex_u64(bad)) << bad;
    // 2^64 − 1 parses and one more overflows, so it is refused.
    EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_decimal_u64("18446744073709551616"));
    EXPECT_EQ(hex_lower(0), "0");
}

// In normal mode, irecovery -q exits 1 and the ECID comes from ideviceinfo in decimal, then turns
// into lowercase hex without leading zeros: "255" gives "ff" and "0012" gives 12, which is "c".
// The product type is trimmed of spaces.
TEST(RestoreTargetCheck, NormalMode) {
    struct Case {
        const char* name;
        std::string chip;
        std::expected<RestoreTarget, std::string> want;
    } cases[] = {
        {"255", "255\n", RestoreTarget{"iPhone14,2", "ff"}},
        {"leading zeros", "0012", RestoreTarget{"iPhone14,2", "c"}},
        {"empty", "\n", std::unexpected("O iPhone não forneceu um ECID válido.")},
        {"negative", "-5\n", std::unexpected("O iPhone não forneceu um ECID válido.")},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 1);
        tools.on(std::string("ideviceinfo -u ") + udid + " -k ProductType", " iPhone14,2 \n");
        tools.on(std::string("ideviceinfo -u ") + udid + " -k UniqueChipID", c.chip);
        EXPECT_EQ(resolve_restore_target(tools, phone), c.want) << c.name;
        if (c.want) EXPECT_EQ(tools.timeouts.back(), 12u);
    }
    ScriptedTools refusing;
    refusing.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 1);
    // A tool exit code of 255 turns into a message that names that code.
    refusing.on(std::string("ideviceinfo -u ") + udid + " -k ProductType", "", 255);
    EXPECT_EQ(resolve_restore_target(refusing, phone).error(),
              "A ferramenta recusou a operação (código 255). Confira cabo, confiança e permissões.");
}

// The chosen serial and the ECID reported by irecovery are compared as numbers, so "0AB" matches
// both 0x0AB and 0xab, while "0AC" means a different phone. A missing model, a missing ECID and a
// bare "0x" each give their own error.
TEST(RestoreTargetCheck, RecoveryAndDfu) {
    struct Case {
        const char* name;
        std::string serial;
        std::string query;
        std::expected<RestoreTarget, std::string> want;
    } cases[] = {
        {"same ecid, other spelling", "0AB", "ECID: 0x0AB\nPRODUCT: iPhone10,6\n", RestoreTarget{"iPhone10,6", "ab"}},
        {"no product", "0AB", "ECID: 0xab\n", std::unexpected("O Recovery/DFU não informou o modelo.")},
        {"no ecid", "0AB", "PRODUCT: iPhone10,6\n", std::unexpected("ECID indisponível.")},
        {"ecid only 0x", "0AB", "ECID: 0x\nPRODUCT: iPhone10,6\n", std::unexpected("ECID inválido.")},
        {"another phone", "0AC", "ECID: 0xab\nPRODUCT: iPhone10,6\n", std::unexpected("O iPhone de destino mudou.")},
    };
    for (Transport mode : {Transport::recovery, Transport::dfu}) {
        for (const auto& c : cases) {
            ScriptedTools tools;
            const char* mode_name = mode == Transport::dfu ? "DFU" : "Recovery";
            tools.on("idevice_id -l", "").on("irecovery -q", "ECID: " + c.serial + "\nMODE: " + mode_name + "\n");
            tools.on("irecovery -i 0x" + c.serial + " -q", c.query);
            Target t{c.serial, mode, std::nullopt, "iPhone", ""};
            EXPECT_EQ(resolve_restore_target(tools, t), c.want) << c.name << " " << mode_name;
        }
    }
}

// A run over the fake idevicerestore, with a real IPSW selection.
struct RestoreRunTest : ::testing::Test {
    testing::TempDir scratch;
    testing::FakeToolFolder fakes{scratch.path() / "tools"};
    std::filesystem::path tool = fakes.install("idevicerestore");
    std::filesystem::path workspace = scratch.path() / "ws";
    std::filesystem::path ipsw_path = scratch.path() / "fw.ipsw";
    ScriptedTools tools;
    // Real clock and sleeper, with the job polling every 10 ms.
    RestoreSetup setup{.clock = &system_clock(), .sleeper = &system_sleeper(), .poll = 10ms};
    std::shared_ptr<const IpswSelection> selection;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<RestoreState> events;

    void SetUp() override {
        // The phone answers in normal mode with ECID 171, which is ab in hex and matches the
        // RestoreTarget that start() passes.
        tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 1);
        tools.on(std::string("ideviceinfo -u ") + udid + " -k ProductType", "iPhone14,2\n");
        tools.on(std::string("ideviceinfo -u ") + udid + " -k UniqueChipID", "171\n");
        const std::string manifest = R"(<plist><dict><key>ProductVersion</key><string>17.1</string>
<key>ProductBuildVersion</key><string>21B74</string><key>SupportedProductTypes</key><array><string>iPhone14,2</string></array></dict></plist>)";
        // A minimal manifest naming iPhone14,2 is zipped into the IPSW, then read with the bundled
        // reader to give the selection every run uses.
        testing::write_text(ipsw_path, testing::make_zip({{"BuildManifest.plist", manifest}, {"pad", std::string(1100, 'p')}}));
        const auto runtime = scratch.path() / "runtime";
        testing::place_bundled_program(runtime, ipsw_reader_folder, ipsw_reader_name, VADE_IPSW_READER);
        auto s = inspect_ipsw(ipsw_path, IpswReader{runtime, CancelFlag{}});
        ASSERT_TRUE(s) << s.error();
        selection = *s;
    }
    // Scripts the fake for any idevicerestore call. Entries such as stdout:, stderr:, exit: and
    // delay-ms: use an escaped \n inside the text.
    void answer(const std::string& entry) { fakes.table("call: idevicerestore *\n" + entry); }

    std::expected<std::shared_ptr<RestoreJob>, std::string> start(bool erase = false) {
        RestoreRequest r{"tec-1", workspace, phone, RestoreTarget{"iPhone14,2", "ab"}, selection, erase, tool};
        // Every state the job reports is stored under `mu`, and waiting threads are woken.
        return restore_start(setup, tools, std::move(r), [this](const RestoreState& s) {
            std::lock_guard lock(mu);
            events.push_back(s);
            cv.notify_all();
        });
    }
    // Waits for an event that `seen` accepts. The fake runs for real, so the
    // wait is for the event, however long a loaded machine takes; the bound
    // only turns a run that never gets there into a failure instead of a hang.
    bool wait_for_event(const std::function<bool(const RestoreState&)>& seen) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 120s, [&] { return !events.empty() && seen(events.back()); });
    }
    RestoreState last() {
        std::lock_guard lock(mu);
        // With no event yet, returns a default-constructed state.
        return events.empty() ? RestoreState{} : events.back();
    }
    // The job's own end: its final phase, sent as the last event.
    bool wait_for_end() {
        return wait_for_event([](const RestoreState& s) { return s.phase != restore_phase_running; });
    }
    bool cache_empty() {
        auto dir = workspace / "restore-cache";
        // A cache folder that is missing counts as empty, the same as one with no entries.
        return !std::filesystem::exists(dir) || std::filesystem::is_empty(dir);
    }
};

TEST_F(RestoreRunTest, ProgressThenSuccessKeepsTheLastPercent) {
    // Two stdout lines, one ending in CR, plus one stderr line make 3 log lines. The last percent,
    // 45.5, becomes 46 and is kept through success.
    answer("stdout: Extracting 10%\\n[=====>   ] 45.5%\\r\nstderr: warning: slow\\n\nexit: 0\n");
    auto job = start();
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(wait_for_end());
    (*job)->stop();
    auto s = last();
    EXPECT_EQ(s.phase, "completed");
    EXPECT_EQ(s.message, "Processo concluído. Confira a inicialização e a ativação do iPhone.");
    EXPECT_EQ(s.percent, 46);
    EXPECT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.session_id, (*job)->id);
    EXPECT_TRUE(cache_empty());
}

TEST_F(RestoreRunTest, FailureAndAGrandchildHoldingThePipe) {
    // Exit code 255 ends the job as failed.
    answer("stdout: ERROR: unable to send\\n\nexit: 255\n");
    auto failed = start();
    ASSERT_TRUE(failed) << failed.error();
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(last().phase, "failed");
    EXPECT_EQ(last().message,
              "A ferramenta encerrou com falha. Consulte as mensagens e confira cabo, firmware e assinatura.");
    (*failed)->stop();

    // The tool ends well but leaves a child that holds both pipes: the run
    // still ends, and the child with it. The readers would give up only
    // after an hour, so the run ends because the group kill closed the pipes.
    auto pid_file = scratch.path() / "pids";
    // Readers that would wait an hour show the run ending because killing the group closed the
    // pipes, not because the readers gave up.
    setup.reader_grace = std::chrono::hours(1);
    answer("stdout: done 100%\\n\ngrandchild-ms: 600000\npid-file: " + pid_file.string() + "\nexit: 0\n");
    {
        std::lock_guard lock(mu);
        events.clear();
    }
    auto job = start(true);
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(wait_for_end());
    (*job)->stop();
    EXPECT_EQ(last().phase, "completed");
    std::ifstream in(pid_file);
    // Each pid the fake wrote must exit shortly after the run ends.
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(testing::ends_soon(std::stoi(l))) << l;
}

TEST_F(RestoreRunTest, StopDeadlineAndSecondThoughts) {
    // A tool that would run ten minutes, readers that would wait an hour: the
    // stop returns as soon as it has ended the tool's group.
    setup.reader_grace = std::chrono::hours(1);
    answer("stdout: 5%\\n\ndelay-ms: 600000\n");
    auto job = start();
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(wait_for_event([](const RestoreState& s) { return !s.lines.empty(); }));
    // The stop runs on its own thread, so a stop that blocks on the ten-minute tool fails the
    // 120-second wait instead of hanging the test.
    auto stopped = std::async(std::launch::async, [&] { stop_restore(**job); });
    ASSERT_EQ(stopped.wait_for(120s), std::future_status::ready) << "the stop waited for the tool";
    EXPECT_EQ(last().phase, "cancelled");
    EXPECT_EQ(last().message, "Processo interrompido. O iPhone pode permanecer em Recovery ou DFU.");
    // The percent from before the stop is kept in the cancelled state.
    EXPECT_EQ(last().percent, 5);
    EXPECT_TRUE(cache_empty()) << "the stop returns after the cache is gone";

    // An hour without end: failed.
    testing::FakeClock clock;
    testing::FakeSleeper sleeper(clock);
    // On the fake clock, the sleeper moves time forward, so a tool delayed ten minutes passes the
    // 2-second limit and the job ends as failed.
    setup.clock = &clock;
    setup.sleeper = &sleeper;
    setup.longest = 2s;
    answer("delay-ms: 600000\n");
    {
        std::lock_guard lock(mu);
        events.clear();
    }
    job = start();
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(wait_for_end());
    (*job)->stop();
    EXPECT_EQ(last().phase, "failed");
}

TEST_F(RestoreRunTest, RefusedBeforeTheTool) {
    answer("exit: 0\n");
    // The ECID "ac" differs from the phone's "ab" (171), so the start is refused before the tool
    // runs.
    RestoreRequest moved{"tec-1", workspace, phone, RestoreTarget{"iPhone14,2", "ac"}, selection, false, tool};
    EXPECT_EQ(restore_start(setup, tools, moved, {}).error(), "O iPhone mudou após a confirmação.");
    // An empty tool path is refused by name.
    RestoreRequest no_tool{"tec-1", workspace, phone, RestoreTarget{"iPhone14,2", "ab"}, selection, false, {}};
    EXPECT_EQ(restore_start(setup, tools, no_tool, {}).error(), "idevicerestore não encontrado.");

    // Replaced under its name after the selection: the tool would open another file.
    auto replacement = scratch.path() / "other.ipsw";
    std::filesystem::copy_file(ipsw_path, replacement);
    // A copy renamed over the IPSW keeps its name but is a different file, so the selection no
    // longer matches it. The start is refused and no cache is left behind.
    std::filesystem::rename(replacement, ipsw_path);
    EXPECT_EQ(start().error(), "O arquivo IPSW mudou. Selecione o firmware novamente.");
    EXPECT_TRUE(cache_empty());
}

} // namespace
} // namespace vade
