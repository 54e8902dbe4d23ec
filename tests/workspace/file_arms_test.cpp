/*
 * Exercises the file_open and export operations through handle(), using a fake shell whose
 * scripted dialogs hand back queued choices and record each picker's title, suggested file name
 * and filters. The fixture creates a "files" folder. write() and read() move raw bytes, and
 * listing() gives sorted names so tests can check that nothing stray is left. The tests cover the
 * contents and order of opened logs, extension filters and size limits per kind, refusal
 * sentences, replacing an existing export, the 20 MiB content cap checked before any dialog, PDF
 * printing through chromium, cancelling while a dialog is open, and the suggested export file
 * name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dirs.h"
#include "records/report_export.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::ScopedLocalAppData;
using testing::ScriptedGate;
using Paths = std::vector<fs::path>;

constexpr std::size_t MiB = 1024 * 1024;

struct FileArms : ::testing::Test, testing::WorkbenchFixture<> {
    // Base-class fixture members are built first, so local exists when dir is initialised; the
    // constructor then creates the folder.
    fs::path dir = local.root() / "files";

    FileArms() { fs::create_directories(dir); }

    std::expected<json, std::string> call(const json& request) { return handle(request); }
    std::expected<json, std::string> open(const char* kind, Paths chosen) {
        // Each dialog consumes one queued choice; an empty Paths acts as a dialog closed without a
        // choice and yields null.
        shell.scripted_dialogs().push(std::move(chosen));
        return call(json{{"operation", "file_open"}, {"kind", kind}});
    }
    std::expected<json, std::string> export_to(std::optional<fs::path> chosen, const char* format = "txt",
                                               const std::string& content = "relatório\r\n",
                                               const std::string& name = "Relatório") {
        // std::nullopt queues a save dialog closed without a choice.
        shell.scripted_dialogs().push(std::move(chosen));
        return call(json{{"operation", "export"}, {"format", format}, {"name", name}, {"content", content}});
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        // Binary mode keeps BOMs, CRLFs and NUL bytes exactly as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // Sorted because directory_iterator gives no defined order.
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(FileArms, OpensChosenLogsInDialogOrder) {
    fs::path a = write("b.LOG", "\xEF\xBB\xBFlinha 1\n");
    fs::path b = write("a.txt", "ação");
    // The names are passed in reverse alphabetical order to show that the reply keeps dialog
    // order. The upper-case ".LOG" is still accepted, and the BOM survives in the returned text.
    auto r = open("uart", {a, b});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"files", json::array({{{"name", "b.LOG"}, {"text", "\xEF\xBB\xBFlinha 1\n"}},
                                               {{"name", "a.txt"}, {"text", "ação"}}})}}));
    auto pickers = shell.scripted_dialogs().pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].title, "Abrir registros da bancada");
    ASSERT_EQ(pickers[0].filters.size(), 1u);
    EXPECT_EQ(pickers[0].filters[0].name, "Logs");
    EXPECT_EQ(pickers[0].filters[0].extensions, (std::vector<std::string>{"txt", "log"}));

    ASSERT_TRUE(open("panic", {}));
    // The panic kind accepts the log extensions plus "ips" and "panic", listed first.
    EXPECT_EQ(shell.scripted_dialogs().pickers()[1].filters[0].extensions,
              (std::vector<std::string>{"ips", "panic", "txt", "log"}));
    EXPECT_EQ(*open("panic", {}), json(nullptr)) << "a dialog closed without a choice answers null";
}

TEST_F(FileArms, LogRefusalsAnswerTheirSentence) {
    fs::path ok = write("ok.txt", "ok");
    fs::path crash = write("CRASH.IPS", "panic");
    fs::path bare = write("semextensao", "x");
    fs::path latin1 = write("w1252.txt", "a\xE7\xE3o");
    fs::path utf16 = write("u16.txt", std::string("a\0b\0", 4));
    fs::path folder = dir / "pasta.log";
    fs::create_directory(folder);
    fs::path link = dir / "link.txt";
    fs::create_symlink(ok, link);
    // 2'097'152 bytes is 2 MiB, the largest panic import; one byte more is refused for panic but
    // accepted for uart.
    fs::path panic_max = write("max.ips", std::string(2'097'152, 'p'));
    fs::path panic_over = write("over.txt", std::string(2'097'153, 'p'));
    // Two of these (18 MiB) fit the set limit; three (27 MiB) exceed 24 MiB.
    fs::path nine = write("nove.log", std::string(9 * MiB, 'u'));

    struct Case {
        const char* kind;
        Paths chosen;
        const char* sentence;   // empty: accepted
    };
    // One refused file refuses the whole set: {ok, crash} fails for uart because of crash. A
    // folder and a symlink both get the size sentence. Bad UTF-8 and NUL bytes each get their own
    // sentence. The 51 paths do not exist, so getting the count sentence rather than the read
    // sentence shows the count is checked before any file is opened.
    const std::vector<Case> cases{
        {"panic", {crash}, ""},
        {"uart", {ok, crash}, "Formato de arquivo não permitido."},
        {"panic", {bare}, "Formato de arquivo não permitido."},
        {"uart", {bare}, "Formato de arquivo não permitido."},
        {"uart", {dir / "sumiu.txt"}, "Não foi possível ler o arquivo."},
        {"uart", {folder}, "O arquivo excede o limite de importação."},
        {"uart", {link}, "O arquivo excede o limite de importação."},
        {"uart", {latin1}, "O arquivo deve estar em UTF-8."},
        {"uart", {utf16}, "Este arquivo contém dados binários."},
        {"panic", {panic_max}, ""},
        {"panic", {panic_over}, "O arquivo excede o limite de importação."},
        {"uart", {panic_over}, ""},
        {"uart", {nine, nine}, ""},
        {"uart", {nine, nine, nine}, "O conjunto de arquivos excede 24 MiB."},
        {"uart", Paths(50, ok), ""},
        {"uart", Paths(51, dir / "nunca-aberto.bin"), "Selecione até 50 arquivos por vez."},
    };
    for (const auto& c : cases) {
        auto r = open(c.kind, c.chosen);
        // An empty sentence marks an accepted case.
        if (*c.sentence) {
            ASSERT_FALSE(r) << c.sentence;
            EXPECT_EQ(r.error(), c.sentence);
        } else {
            ASSERT_TRUE(r) << c.chosen.front() << ": " << r.error();
            EXPECT_EQ((*r)["files"].size(), c.chosen.size());
        }
    }
}

TEST_F(FileArms, ExportWritesTheContentUnchangedAndReplacesAnExistingFile) {
    fs::path dest = write("relatorio.txt", "antigo, mais longo que o novo");
    // The old content is longer than the new, so matching exactly proves the file was replaced and
    // not overwritten in place with a leftover tail. The reply gives only the file name.
    auto r = export_to(dest, "txt", "novo\r\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"name", "relatorio.txt"}}));
    EXPECT_EQ(read(dest), "novo\r\n");

    // JSON content is written as given without being parsed, so invalid JSON still exports.
    ASSERT_TRUE(export_to(dir / "dados.json", "json", "{ \"nao\": analisado"));
    EXPECT_EQ(read(dir / "dados.json"), "{ \"nao\": analisado");
    EXPECT_EQ(listing(), (std::vector<std::string>{"dados.json", "relatorio.txt"}));

    auto pickers = shell.scripted_dialogs().pickers();
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[1].title, "Exportar relatório");
    EXPECT_EQ(pickers[1].file_name, "Relatório.json");
    ASSERT_EQ(pickers[1].filters.size(), 1u);
    EXPECT_EQ(pickers[1].filters[0].name, "Relatório");
    EXPECT_EQ(pickers[1].filters[0].extensions, (std::vector<std::string>{"json"}));

    EXPECT_EQ(*export_to(std::nullopt), json(nullptr)) << "a dialog closed without a choice answers null";
}

TEST_F(FileArms, ExportRefusalsAnswerTheirSentence) {
    fs::path occupied = dir / "ocupado.txt";   // a folder where the file should go: the rename fails
    fs::create_directories(occupied / "dentro");
    struct Case {
        std::optional<fs::path> chosen;
        const char* format;
        const char* sentence;
    };
    // The extension must match in lower case, and the path must be absolute. A missing parent
    // folder fails at creation, and a folder sitting at the destination fails at the final
    // replacement.
    const std::vector<Case> cases{
        {dir / "relatorio.TXT", "txt", "Selecione um arquivo com extensão .txt."},
        {dir / "relatorio", "txt", "Selecione um arquivo com extensão .txt."},
        {fs::path("relativo.txt"), "txt", "Selecione um arquivo com extensão .txt."},
        {dir / "relatorio.txt", "json", "Selecione um arquivo com extensão .json."},
        {dir / "falta" / "relatorio.txt", "txt", "Não foi possível criar o arquivo de exportação."},
        {occupied, "txt", "Não foi possível substituir o arquivo de destino."},
    };
    for (const auto& c : cases) {
        auto r = export_to(c.chosen, c.format);
        ASSERT_FALSE(r) << c.sentence;
        EXPECT_EQ(r.error(), c.sentence);
    }
    // Nothing half-written is left behind, and the occupied destination is as it was.
    EXPECT_EQ(listing(), std::vector<std::string>{"ocupado.txt"});
    EXPECT_TRUE(fs::is_directory(occupied / "dentro"));
}

TEST_F(FileArms, ExportContentLimitIsCheckedBeforeTheDialog) {
    // 20'971'520 bytes is exactly 20 MiB and is accepted. Adding one byte is refused with no
    // dialog, so the picker count stays at one and no file appears.
    auto at_limit = export_to(dir / "limite.txt", "txt", std::string(20'971'520, 'x'));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(fs::file_size(dir / "limite.txt"), 20'971'520u);
    EXPECT_EQ(shell.scripted_dialogs().pickers().size(), 1u);

    auto over = export_to(dir / "acima.txt", "txt", std::string(20'971'521, 'x'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "O arquivo de exportação excede 20 MiB.");
    EXPECT_EQ(shell.scripted_dialogs().pickers().size(), 1u) << "no dialog for content over the limit";
    EXPECT_FALSE(fs::exists(dir / "acima.txt"));
}

TEST_F(FileArms, PdfIsPrintedOnlyOnceADestinationIsChosen) {
    auto none = export_to(std::nullopt, "pdf", "<p>oi</p>");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
    // A wrong extension is refused before any browser is started.
    auto wrong = export_to(dir / "r.txt", "pdf", "<p>oi</p>");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "Selecione um arquivo com extensão .pdf.");
    EXPECT_TRUE(listing().empty());

    // The remainder needs a chromium binary at this exact path and is skipped without one.
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium here";
    auto r = export_to(dir / "r.pdf", "pdf", "<h1>Relatório de reparação</h1>");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"name", "r.pdf"}}));
    EXPECT_TRUE(read(dir / "r.pdf").starts_with("%PDF-"));
    EXPECT_EQ(listing(), std::vector<std::string>{"r.pdf"});
}

TEST_F(FileArms, CancelWhileTheSaveDialogIsOpenWritesNothing) {
    // on_pick runs while the save dialog is open. Issuing cancel there makes the export fail
    // without writing anything.
    shell.scripted_dialogs().on_pick = [this] { ASSERT_TRUE(call(json{{"operation", "cancel"}})); };
    auto r = export_to(dir / "r.txt");
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(dir / "r.txt"));
    EXPECT_TRUE(listing().empty());

    // Without the road's session re-check around it, the export itself names the cancel.
    testing::ScriptedDialogs dialogs;
    CancelFlag cancel;
    dialogs.on_pick = [&] { cancel.raise(); };
    dialogs.push(std::optional<fs::path>(dir / "r.txt"));
    // Called directly with its own dialogs and cancel flag, export_report checks the flag after
    // the pick and reports the cancel itself.
    auto direct = export_report(dialogs, cancel, "txt", "r", "x");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "Exportação cancelada.");
    EXPECT_TRUE(listing().empty());
}

// Characters other than letters, digits, spaces and "_-." are dropped, and leading or trailing
// dots and spaces are trimmed. The stem is cut to 120 characters and then trimmed again, and a
// fixed fallback name is used when nothing is left. For example, 118 'a's plus "?" plus "  bcd"
// loses the "?", is cut to 118 'a's and two spaces, and is trimmed to 118 'a's. Invalid UTF-8
// bytes such as 0xFF are dropped.
TEST(ExportFileName, KeepsLettersDigitsAndAFewMarks) {
    struct Case {
        std::string name;
        const char* extension;
        std::string suggested;
    };
    const std::vector<Case> cases{
        {"Relatório: João/OS 12?", "txt", "Relatório JoãoOS 12.txt"},
        {"....", "pdf", "ruzozivev.pdf"},
        {"   ", "pdf", "ruzozivev.pdf"},
        {"?:/*", "pdf", "ruzozivev.pdf"},
        {"", "json", "ruzozivev.json"},
        {"..OS_12-a.b..", "txt", "OS_12-a.b.txt"},
        {"  Ω٣ ", "txt", "Ω٣.txt"},
        {std::string(118, 'a') + "?" + "  bcd", "txt", std::string(118, 'a') + ".txt"},
        {std::string(300, 'z'), "txt", std::string(120, 'z') + ".txt"},
        {"\xFF" "a", "txt", "a.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_file_name(c.name, c.extension), c.suggested) << c.name;
}

} // namespace
} // namespace vade
