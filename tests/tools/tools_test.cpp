/*
 * Checks how a tool is located. resolve_tool takes a ToolContext (settings, data and runtime
 * folders) and a ToolEnvironment (environment values) and returns the path of the copy it picked
 * with a source label. tools_status lists every tool kind, and run_tool starts whatever the search
 * picked. The adb pointer is a file holding a 64-hex-digit folder name under data/tools, written
 * by write_adb_pointer and read strictly by read_adb_pointer. Each search test removes the winning
 * place one step at a time, so every rule in the order is exercised.
 */
#include "tools/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_tools.h"
#include "tools/adb_pointer.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::FakeToolFolder;
using testing::TempDir;

// A well-formed pointer value: 64 hexadecimal digits in lower case.
const std::string hex64 = std::string(64, 'a');

class ToolSearchTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Declared after tmp so both folders can be built from its path.
    ToolContext ctx{.data_dir = tmp.path() / "data", .runtime_dir = tmp.path() / "runtime"};
    ToolEnvironment env;

    FakeToolFolder folder(const std::string& name, std::initializer_list<const char*> tools) {
        FakeToolFolder f(tmp.path() / name);
        for (auto t : tools) f.install(t);
        return f;
    }
    // Folding the label and the path into one string lets a single comparison check both which
    // rule won and which file it chose.
    std::string source(ToolKind k) {
        auto r = resolve_tool(ctx, k, env);
        return r ? std::string(r->source) + " " + r->path.string() : "none";
    }
    std::string at(const std::string& name, const std::string& label, const std::string& tool) {
        return label + " " + (tmp.path() / name / tool).string();
    }
};

// Each step takes away the winning place; the next one in the order answers.
TEST_F(ToolSearchTest, AndroidToolsFollowTheSearchOrder) {
    auto configured = folder("configured", {"adb"});
    auto installed = folder("data/tools/" + hex64, {"adb"});
    auto sdk_root = folder("sdkroot/platform-tools", {"adb"});
    auto home = folder("home/platform-tools", {"adb"});
    auto user = folder("local/Android/Sdk/platform-tools", {"adb"});
    auto path_dir = folder("pathdir", {"adb"});
    ASSERT_TRUE(write_adb_pointer(ctx.data_dir, hex64));
    ctx.settings.adb_dir = configured.path().string();
    env.android_sdk_root = (tmp.path() / "sdkroot").string();
    env.android_home = (tmp.path() / "home").string();
    env.local_app_data = tmp.path() / "local";
    // Besides the absolute pathdir, PATH carries a relative entry and an empty one, and the search
    // still reaches pathdir.
    env.path = "relative/dir::" + path_dir.path().string();

    // Order traced here: configurada (absolute adb_dir), instalada (pointer folder), sdk via
    // android_sdk_root, then android_home, then local_app_data/Android/Sdk/platform-tools, sistema
    // via PATH, and finally none.
    EXPECT_EQ(source(ToolKind::adb), at("configured", "configurada", "adb"));
    ctx.settings.adb_dir = "configured";   // relative: passed over
    EXPECT_EQ(source(ToolKind::adb), at("data/tools/" + hex64, "instalada", "adb"));
    testing::write_text(adb_pointer_path(ctx.data_dir), hex64 + "\n");   // a line end spoils it
    EXPECT_EQ(source(ToolKind::adb), at("sdkroot/platform-tools", "sdk", "adb"));
    // An empty string counts as unset, so the search moves on to android_home.
    env.android_sdk_root = "";
    EXPECT_EQ(source(ToolKind::adb), at("home/platform-tools", "sdk", "adb"));
    env.android_home.reset();
    EXPECT_EQ(source(ToolKind::adb), at("local/Android/Sdk/platform-tools", "sdk", "adb"));
    env.local_app_data.reset();
    EXPECT_EQ(source(ToolKind::adb), at("pathdir", "sistema", "adb"));
    fs::remove(path_dir.path() / "adb");
    fs::create_directory(path_dir.path() / "adb");   // a folder of that name is no tool
    EXPECT_EQ(source(ToolKind::adb), "none");
}

// The installer names the folder in lower case; a pointer written in upper
// case still finds it.
TEST_F(ToolSearchTest, PointerFolderWithoutFastbootFallsThrough) {
    // The folder holds adb but no fastboot.
    folder("data/tools/" + std::string(64, 'b'), {"adb"});
    auto sdk = folder("sdk/platform-tools", {"adb", "fastboot"});
    testing::write_text(adb_pointer_path(ctx.data_dir), std::string(64, 'B'));
    env.android_sdk_root = (tmp.path() / "sdk").string();
    EXPECT_EQ(source(ToolKind::adb), at("data/tools/" + std::string(64, 'b'), "instalada", "adb"));
    // Each tool kind is searched on its own, so fastboot skips the pointer folder while adb is
    // found there.
    EXPECT_EQ(source(ToolKind::fastboot), at("sdk/platform-tools", "sdk", "fastboot"));
}

TEST_F(ToolSearchTest, IphoneToolsFollowTheSearchOrder) {
    auto configured = folder("mine", {"ideviceinfo"});
    folder("runtime/tools/libimobiledevice/linux-x64", {"ideviceinfo", "irecovery"});
    auto path_dir = folder("pathdir", {"ideviceinfo", "irecovery", "idevicesyslog", "adb"});
    ctx.settings.iphone_dir = configured.path().string();
    env.path = path_dir.path().string();
    env.android_sdk_root = (tmp.path() / "pathdir").string();   // never read for iPhone tools

    EXPECT_EQ(source(ToolKind::ideviceinfo), at("mine", "configurada", "ideviceinfo"));
    // The configured folder "mine" has no irecovery, so the bundled folder under runtime_dir
    // answers with the label "embutida".
    EXPECT_EQ(source(ToolKind::irecovery), at("runtime/tools/libimobiledevice/linux-x64", "embutida", "irecovery"));
    // idevicesyslog is in neither the configured nor the bundled folder, so PATH is the last place
    // left.
    EXPECT_EQ(source(ToolKind::idevicesyslog), at("pathdir", "sistema", "idevicesyslog"));
    ctx.runtime_dir.clear();   // not unpacked yet
    // With runtime_dir empty the bundled step is skipped and PATH supplies irecovery.
    EXPECT_EQ(source(ToolKind::irecovery), at("pathdir", "sistema", "irecovery"));
}

// The rows follow all_tool_kinds: the first two are android, the other ten iphone. With no folders
// or environment set, path and source are JSON null rather than absent.
TEST_F(ToolSearchTest, StatusWithNoToolsHasTwelveEmptyRows) {
    auto rows = tools_status(ctx, env);
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["name"], tool_name(all_tool_kinds[i]));
        EXPECT_EQ(rows[i]["group"], i < 2 ? "android" : "iphone");
        EXPECT_TRUE(rows[i]["path"].is_null());
        EXPECT_TRUE(rows[i]["source"].is_null());
    }
    // Pins the exact serialized row, including the key order and the nulls.
    EXPECT_EQ(dump_json(rows[0]), R"({"group":"android","name":"adb","path":null,"source":null})");
}

// The Debian adb on this machine, found on PATH and run through the runner.
TEST_F(ToolSearchTest, RealAdbVersion) {
    if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "adb is not installed";
    env.path = "/usr/bin";
    auto rows = tools_status(ctx, env);
    EXPECT_EQ(rows[0]["path"], "/usr/bin/adb");
    EXPECT_EQ(rows[0]["source"], "sistema");

    // Setting adb_dir makes run_tool find /usr/bin/adb through the configured step, so this run
    // does not depend on PATH.
    ctx.settings.adb_dir = "/usr/bin";
    auto out = run_tool(ctx, ToolKind::adb, {"version"}, 20);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, 0);
    EXPECT_NE(out->stdout.find("Android Debug Bridge"), std::string::npos) << out->stdout;
}

TEST_F(ToolSearchTest, RunToolNamesAMissingTool) {
    // run_tool takes no ToolEnvironment, so this test points the process PATH at an empty folder
    // and restores the saved value afterwards.
    TempDir empty_path;
    ::setenv("VADE_SAVED_PATH", std::getenv("PATH") ? std::getenv("PATH") : "", 1);
    ::setenv("PATH", empty_path.path().c_str(), 1);
    auto out = run_tool(ctx, ToolKind::idevicerestore, {"-l"}, 5);
    ::setenv("PATH", std::getenv("VADE_SAVED_PATH"), 1);
    // The error names the missing tool kind.
    EXPECT_EQ(out.error(), "idevicerestore não encontrado. Confira Ferramentas em Configurações.");
}

// run_tool starts whichever copy the search picked: the configured folder
// has no fastboot, so the installed one answers.
TEST_F(ToolSearchTest, RunToolStartsTheCopyTheSearchFound) {
    // The configured folder has only adb, so adb answers from it while fastboot falls through to
    // the installed pointer folder. The stdout of each fake proves which copy actually ran.
    auto configured = folder("configured", {"adb"});
    configured.table("call: *\nstdout: configured\n");
    auto installed = folder("data/tools/" + hex64, {"adb", "fastboot"});
    installed.table("call: *\nstdout: installed\n");
    ASSERT_TRUE(write_adb_pointer(ctx.data_dir, hex64));
    ctx.settings.adb_dir = configured.path().string();
    EXPECT_EQ(run_tool(ctx, ToolKind::adb, {"version"}, 10).value().stdout, "configured");
    EXPECT_EQ(run_tool(ctx, ToolKind::fastboot, {"devices"}, 10).value().stdout, "installed");
}

// Rules checked: no pointer file gives nothing. A write stores exactly the 64 digits with no line
// end. Mixed case is read back lowered to the folder name. A non-hex name is refused on write, and
// 63 digits, 65 digits, a non-hex digit and an empty file are refused on read.
TEST(AdbPointer, WrittenWholeAndReadStrictly) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "tools");
    EXPECT_FALSE(read_adb_pointer(tmp.path()));
    ASSERT_TRUE(write_adb_pointer(tmp.path(), hex64));
    EXPECT_EQ(read_adb_pointer(tmp.path()), tmp.path() / "tools" / hex64);
    EXPECT_EQ(testing::read_text(adb_pointer_path(tmp.path())), hex64);
    // 22 + 42 = 64 characters, mixing upper- and lower-case hex digits.
    const std::string mixed = "0123456789ABCDEFabcdef" + std::string(42, 'E');
    testing::write_text(adb_pointer_path(tmp.path()), mixed);
    EXPECT_EQ(read_adb_pointer(tmp.path()), tmp.path() / "tools" / ("0123456789abcdefabcdef" + std::string(42, 'e')));
    EXPECT_FALSE(write_adb_pointer(tmp.path(), "../escape"));
    for (const std::string& bad : {hex64.substr(1), hex64 + "0", hex64.substr(1) + "g", std::string()}) {
        testing::write_text(adb_pointer_path(tmp.path()), bad);
        EXPECT_FALSE(read_adb_pointer(tmp.path())) << bad;
    }
    // A pipe under the pointer's name is no pointer, and never holds the reader.
    fs::remove(adb_pointer_path(tmp.path()));
    ASSERT_EQ(::mkfifo(adb_pointer_path(tmp.path()).c_str(), 0600), 0);
    EXPECT_FALSE(read_adb_pointer(tmp.path()));
    fs::remove(adb_pointer_path(tmp.path()));
    // Only the pointer is left in the folder: no temporary file stays behind.
    ASSERT_TRUE(write_adb_pointer(tmp.path(), hex64));
    // Exactly one entry in tools shows that the write leaves nothing but the pointer behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "tools"), fs::directory_iterator()), 1);
}

} // namespace
} // namespace vade
