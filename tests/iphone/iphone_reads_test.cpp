/*
 * Tests for reading logs and the app inventory from a phone in normal mode. gather_log_files walks
 * a folder under count, size and depth limits and returns names, texts and counts.
 * read_iphone_logs runs idevicecrashreport into a folder under the given path, removes it
 * afterwards, and relists the phone only after the tool succeeds. read_iphone_apps checks the
 * bundled program's digest against its manifest before running a sealed copy.
 */
#include "iphone/iphone_reads.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/expect_outcome.h"
#include "support/fake_tools.h"
#include "support/scripted_tools.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedTools;
using testing::write_text;

constexpr const char* udid = "00008030-001A2B3C4D5E802E";
const Target phone{udid, Transport::iphone, std::nullopt, udid, "connected"};

// Scripts idevice_id to list only this phone and irecovery to fail, so the relist finds it in
// normal mode only.
ScriptedTools& listed(ScriptedTools& tools) {
    return tools.on("idevice_id -l", std::string(udid) + "\n").on("irecovery -q", "", 255);
}

// Collects each returned file's name and text in reply order, so whole lists can be compared.
std::vector<std::pair<std::string, std::string>> names_and_texts(const json& reply) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : reply["files"]) out.emplace_back(f["name"], f["text"]);
    return out;
}

// A folder as idevicecrashreport might leave it, hostile entries included.
TEST(LogFiles, WalkSortAndRead) {
    testing::TempDir dir;
    const fs::path root = dir.path() / "logs";
    write_text(root / "a.log", "a.log");
    write_text(root / "a" / "x.ips", "x");
    write_text(root / "b.IPS", "upper-case extension");
    write_text(root / "c.ips.synced", "synced");
    write_text(root / "notes.md", "not a log");
    write_text(root / "x.", "no extension");
    // A UTF-16 file with a byte-order mark: it is counted as found but dropped as not text.
    write_text(root / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    // A file name that is not UTF-8; its text comes back under an empty name.
    write_text(root / "\xFF\xFE.log", "bad name");
    const std::string long_name = std::string(251, 'n') + ".log";   // the longest name a Linux folder holds
    write_text(root / long_name, "long");
    write_text(dir.path() / "outside.log", "outside");
    // A link leading outside the root; its target must not be read.
    fs::create_symlink("../outside.log", root / "escape.log");
    // A directory link back to the temp folder; following it would loop and leave the root.
    fs::create_directory_symlink(dir.path(), root / "loop");
    // Opening a FIFO for reading waits for a writer, so the walk must pass it over; it is neither
    // counted nor returned.
    ASSERT_EQ(::mkfifo((root / "pipe.log").c_str(), 0600), 0);
    fs::path deep = root;
    // Nests seven "d" folders, each with levelN.log; only levels 1 to 6 are within the walk's
    // depth.
    for (int level = 1; level <= 7; ++level) {
        deep /= "d";
        write_text(deep / ("level" + std::to_string(level) + ".log"), std::to_string(level));
    }

    auto reply = gather_log_files(root);
    ASSERT_TRUE(reply) << reply.error();
    const std::vector<std::pair<std::string, std::string>> want = {
        // "a/x.ips" before "a.log"; the deeper "d/d/..." before "d/level1.log"; level 7 is past the walk.
        {"x.ips", "x"}, {"a.log", "a.log"}, {"c.ips.synced", "synced"},
        {"level6.log", "6"}, {"level5.log", "5"}, {"level4.log", "4"}, {"level3.log", "3"}, {"level2.log", "2"},
        {"level1.log", "1"}, {long_name, "long"}, {"", "bad name"},
    };
    EXPECT_EQ(names_and_texts(*reply), want);
    // utf16.txt was found and read, but is not text: 12 found, 11 returned.
    EXPECT_EQ((*reply)["found"], 12);
    // Set here because entries were left out of the walk.
    EXPECT_EQ((*reply)["limited"], true);
}

TEST(LogFiles, Limits) {
    testing::TempDir dir;
    // The 250 kept are the first by name however the file system lists them:
    // tmpfs lists the newest first, others in the order the files came, ext4
    // by a hash of the name. The same files written in either order.
    std::vector<std::string> first_names;
    // The 50 lowest names, 1000.ips to 1049.ips, which are what comes back in "files" while
    // "found" stops at 250.
    for (int i = 0; i < 50; ++i) first_names.push_back(std::to_string(1000 + i) + ".ips");
    for (const bool upwards : {true, false}) {
        const fs::path many = dir.path() / (upwards ? "upwards" : "downwards");
        // Same 300 names, created in ascending order for upwards and descending for downwards.
        for (int i = 0; i < 300; ++i) write_text(many / (std::to_string(upwards ? 1000 + i : 1299 - i) + ".ips"), "x");
        auto reply = gather_log_files(many);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["found"], 250) << many;
        std::vector<std::string> names;
        for (const auto& [name, text] : names_and_texts(*reply)) names.push_back(name);
        EXPECT_EQ(names, first_names) << many;
        EXPECT_EQ((*reply)["limited"], true) << many;
    }

    // Sizes scaled down: 2 KiB per file, 16 KiB in all.
    const LogLimits small{.max_file = 2048, .max_total = 16384};
    // One byte over max_file: counted in found (10 in all) but not returned, so files start at
    // 1.log.
    write_text(dir.path() / "big" / "0-over.log", std::string(2049, 'b'));
    // Nine files of 2048 bytes: eight fill exactly 16384, and the ninth would pass max_total.
    for (int i = 1; i <= 9; ++i) write_text(dir.path() / "big" / (std::to_string(i) + ".log"), std::string(2048, 'a'));
    auto big = gather_log_files(dir.path() / "big", small);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ((*big)["found"], 10);
    EXPECT_EQ((*big)["files"].size(), 8u);   // the ninth would pass the total
    EXPECT_EQ((*big)["files"][0]["name"], "1.log");
    EXPECT_EQ((*big)["limited"], true);

    // Across folders: a folder past the last kept name is passed over whole.
    for (const char* name : {"b/1.log", "b/2.log", "a.log", "c.log", "a/z.log", "c/0.log"})
        write_text(dir.path() / "tree" / name, name);
    // In walk order (a/z.log, a.log, b/1.log, b/2.log, c.log, c/0.log) the first three are kept
    // and the c folder is never entered.
    auto tree = gather_log_files(dir.path() / "tree", LogLimits{.max_found = 3});
    ASSERT_TRUE(tree) << tree.error();
    const std::vector<std::pair<std::string, std::string>> first_three = {
        {"z.log", "a/z.log"}, {"a.log", "a.log"}, {"1.log", "b/1.log"}};
    EXPECT_EQ(names_and_texts(*tree), first_three);
    EXPECT_EQ((*tree)["found"], 3);

    // One file at exactly max_file and under the total leaves limited false.
    write_text(dir.path() / "fits" / "a.log", std::string(2048, 'a'));
    auto fits = gather_log_files(dir.path() / "fits", small);
    EXPECT_EQ(fits.value()["limited"], false);

    EXPECT_EQ(gather_log_files(dir.path() / "missing").error(), "Não foi possível ler os registros.");
    // Paths are compared part by part: folder "a" sorts before the name "a.log", although '.'
    // comes before '/' byte-wise.
    EXPECT_TRUE(log_path_less("a/x.ips", "a.log"));
    EXPECT_FALSE(log_path_less("a.log", "a/x.ips"));
    // No case folding: 'B' is below 'a' in byte order.
    EXPECT_TRUE(log_path_less("B.log", "a.log"));
}

TEST(LogFiles, ToolRunAndCleanUp) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        bool panics;
        ScriptedTools::Answer answer;
        const char* error;
    };
    const Case cases[] = {
        {"panics, nothing copied", true, ToolOutput{0, "", ""}, ""},
        {"crashes refused", false, ToolOutput{1, "", "ERROR: Could not connect to device"},
         "A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões."},
        {"cancelled", false, std::unexpected("Operação cancelada."), "Operação cancelada."},
    };
    for (const auto& c : cases) {
        ScriptedTools tools;
        const std::string prefix =
            std::string("idevicecrashreport -u ") + udid + (c.panics ? " -k -e -f panic " : " -k -e ");
        // The trailing * lets any folder after the prefix match, since its name is made at run
        // time.
        listed(tools).on(prefix + "*", c.answer);
        auto reply = read_iphone_logs(tools, dir.path(), phone, c.panics);
        // The tool runs first (the target was checked before); the re-check only after a success.
        ASSERT_EQ(tools.calls.size(), *c.error ? 1u : 3u) << c.name;
        // The first call is the tool itself, whose last argument is the folder it writes to.
        const std::string& call = tools.calls[0];
        ASSERT_TRUE(call.starts_with(prefix)) << call;
        const fs::path folder = call.substr(prefix.size());
        // The folder is made under iphone-logs in the given directory.
        EXPECT_EQ(folder.parent_path(), dir.path() / "iphone-logs") << c.name;
        // The folder is gone afterwards, whether the tool succeeded or failed.
        EXPECT_FALSE(fs::exists(folder)) << c.name;
        if (*c.error) {
            EXPECT_EQ(reply.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(reply) << reply.error();
            // A run that copied nothing gives an empty, unlimited reply rather than an error.
            EXPECT_EQ(*reply, json::parse(R"({"files":[],"found":0,"limited":false})"));
        }
    }
    ScriptedTools tools;
    listed(tools);
    // A regular file where the folder would go makes preparing the log folder fail.
    write_text(dir.path() / "blocked", "a file where the folder should be");
    EXPECT_EQ(read_iphone_logs(tools, dir.path() / "blocked", phone, false).error(),
              "Não foi possível preparar os registros.");
}

TEST(AppInventory, DigestBeforeAnyRun) {
    testing::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    const std::string program = "#!/bin/sh\nexit 0\n";
    const std::string digest = sha256_hex(program);
    // The key under which ScriptedTools answers a program run for this phone.
    const std::string run_key = std::string("program ") + udid + " /scripted";
    const std::string inventory = R"({"apps":[{"CFBundleIdentifier":"com.example.app"}],"limited":false})";

    struct Case {
        const char* name;
        std::optional<std::string> manifest;   // nothing: no file
        std::optional<std::string> exe;
        std::set<ToolKind> found;
        ScriptedTools::Answer output;
        std::expected<json, std::string> reply;
        bool runs;
    };
    const std::set<ToolKind> all = {ToolKind::idevice_id, ToolKind::irecovery, ToolKind::ideviceinfo};
    // Only exeSha256 is compared. It must be the program's SHA-256 as a lower-case hex string; a
    // number or an upper-case spelling fails.
    const std::string good = R"({"sourceSha256":"x","exeSha256":")" + digest + "\"}";
    // A UTF-8 byte-order mark; the inventory output below carries two, both dropped before
    // parsing.
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"listed, byte-order marks dropped", good, program, all, ToolOutput{0, bom + bom + inventory, ""},
         json::parse(inventory), true},
        {"no manifest", std::nullopt, program, all, ToolOutput{}, std::unexpected("Manifesto da ferramenta de inventário indisponível."), false},
        {"manifest not JSON", "{", program, all, ToolOutput{}, std::unexpected("Manifesto inválido."), false},
        {"no program", good, std::nullopt, all, ToolOutput{}, std::unexpected("Ferramenta de inventário indisponível."), false},
        {"changed program", good, program + "rm -rf ~\n", all, ToolOutput{},
         std::unexpected("A ferramenta de inventário não passou na conferência de integridade."), false},
        {"digest as a number", R"({"exeSha256":5})", program, all, ToolOutput{},
         std::unexpected("A ferramenta de inventário não passou na conferência de integridade."), false},
        {"upper-case digest", R"({"exeSha256":")" + testing::upper(digest) + "\"}", program, all, ToolOutput{},
         std::unexpected("A ferramenta de inventário não passou na conferência de integridade."), false},
        {"no ideviceinfo", good, program, {ToolKind::idevice_id, ToolKind::irecovery}, ToolOutput{},
         std::unexpected("Ferramentas de iPhone indisponíveis."), false},
        {"program refuses", good, program, all, ToolOutput{2, "", "no phone"},
         std::unexpected("A ferramenta recusou a operação (código 2). Confira cabo, confiança e permissões."), true},
        {"program prints no JSON", good, program, all, ToolOutput{0, "apps: 3\n", ""},
         std::unexpected("O inventário do iPhone retornou uma resposta inválida."), true},
    };
    for (const auto& c : cases) {
        // A fresh runtime folder per case, so no manifest or program is left over from the last
        // one.
        fs::remove_all(runtime);
        fs::create_directories(runtime / "iphone-tools");
        if (c.manifest) write_text(runtime / "iphone-tools" / "manifest.json", *c.manifest);
        if (c.exe) write_text(runtime / "iphone-tools" / "ZurizIPhoneApps", *c.exe);
        ScriptedTools tools(c.found);
        listed(tools).on(run_key, c.output);
        testing::expect_outcome(read_iphone_apps(tools, runtime, phone), c.reply, c.name);
        // The program runs only after every check passes; a refusal or a non-JSON reply still
        // counts as a run.
        EXPECT_EQ(tools.programs.size(), c.runs ? 1u : 0u) << c.name;
        // What runs is the sealed copy, never the file that was checked.
        if (c.runs) EXPECT_TRUE(tools.programs[0].string().starts_with("/proc/")) << tools.programs[0];
    }
}

} // namespace
} // namespace vade
