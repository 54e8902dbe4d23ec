/*
 * Tests the tool operations. parse_tool_group accepts only exact lowercase group names.
 * tools_select asks a scripted folder picker and passes an absolute folder to the StoreToolFolder
 * callback, returning the callback's reply or error. tools_prerequisite opens a known installer
 * page through a recording opener and maps an opener failure to a fixed sentence.
 */
#include "workspace/tool_operations.h"

#include <gtest/gtest.h>

#include "support/scripted_dialogs.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

TEST(ToolOperations, GroupsAreExact) {
    EXPECT_EQ(parse_tool_group("android"), ToolGroup::android);
    EXPECT_EQ(parse_tool_group("iphone"), ToolGroup::iphone);
    // Matching is exact: case, an empty name and a trailing space are all refused.
    for (auto bad : {"Android", "IPHONE", "", "android "})
        EXPECT_EQ(parse_tool_group(bad).error(), "Grupo de ferramentas inválido.") << bad;
}

TEST(ToolOperations, SelectAsksStoresOrChangesNothing) {
    testing::ScriptedDialogs dialogs;
    std::vector<std::pair<ToolGroup, std::string>> stored;
    // Records every call, so the test can show that only the one usable pick reached storage.
    StoreToolFolder store = [&](ToolGroup g, const std::string& f) -> std::expected<json, std::string> {
        stored.emplace_back(g, f);
        return json{{"iphone_dir", f}};
    };

    dialogs.push(std::optional<fs::path>{});   // dismissed
    // A dismissed picker answers null and stores nothing.
    EXPECT_EQ(tools_select(ToolGroup::iphone, dialogs, store).value(), json(nullptr));

    dialogs.push(std::optional<fs::path>{"/opt/ferramentas"});
    EXPECT_EQ(tools_select(ToolGroup::iphone, dialogs, store).value(), (json{{"iphone_dir", "/opt/ferramentas"}}));

    dialogs.push(std::optional<fs::path>{"relative"});
    // A relative path and a path with a byte that is not valid UTF-8 are both refused with the
    // same sentence before the callback runs.
    EXPECT_EQ(tools_select(ToolGroup::android, dialogs, store).error(), "Pasta indisponível.");
    dialogs.push(std::optional<fs::path>{"/opt/\xFF"});
    EXPECT_EQ(tools_select(ToolGroup::android, dialogs, store).error(), "Pasta indisponível.");

    EXPECT_EQ(stored, (std::vector<std::pair<ToolGroup, std::string>>{{ToolGroup::iphone, "/opt/ferramentas"}}));
    // Each of the four calls opened one picker, the refused ones included.
    ASSERT_EQ(dialogs.pickers().size(), 4u);
    EXPECT_EQ(dialogs.pickers()[0].title, "Selecionar pasta de ferramentas");

    StoreToolFolder refusing = [](ToolGroup, const std::string&) -> std::expected<json, std::string> {
        return std::unexpected(std::string("Não foi possível acessar os dados desta bancada."));
    };
    dialogs.push(std::optional<fs::path>{"/opt/x"});
    // A storage failure's sentence is passed through unchanged.
    EXPECT_EQ(tools_select(ToolGroup::android, dialogs, refusing).error(),
              "Não foi possível acessar os dados desta bancada.");
}

TEST(ToolOperations, PrerequisiteOpensTheInstallerPage) {
    testing::RecordingOpener opener;
    EXPECT_EQ(tools_prerequisite("apple", opener).value(), json(nullptr));
    EXPECT_EQ(tools_prerequisite("android-usb", opener).value(), json(nullptr));
    // Installer names are exact, so "Apple" is not recognised.
    EXPECT_EQ(tools_prerequisite("Apple", opener).error(), "Instalador não reconhecido.");
    ASSERT_EQ(opener.opened().size(), 2u);
    EXPECT_TRUE(opener.opened()[0].ends_with("/detail/9np83lwlpz9k"));
    EXPECT_TRUE(opener.opened()[1].ends_with("/studio/run/oem-usb"));
    opener.fail_with("no handler");
    // When the opener fails, its own message is replaced by the fixed sentence.
    EXPECT_EQ(tools_prerequisite("apple", opener).error(), "Não foi possível abrir o instalador.");
}

} // namespace
} // namespace vade
