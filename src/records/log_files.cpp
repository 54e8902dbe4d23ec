/*
 * Lets the technician pick log files in the native dialog and reads each one whole as UTF-8 text.
 * It returns them as a JSON list, or the sentence of the first failure. open_log_files enforces
 * the file count and the total size, and read_log_file enforces the kind's extensions, its
 * single-file limit, UTF-8 and the absence of NUL bytes.
 */
#include "records/log_files.h"

#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/failure.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace vade {
namespace {

struct LogFile {
    std::string name;
    std::string text;
};

std::expected<LogFile, std::string> read_log_file(const std::filesystem::path& path, const LogFileRules& rules) {
    // The dot is dropped and the rest lowercased, so "boot.LOG" matches "log". A file without an
    // extension has an empty one, which matches none.
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = ascii_lower(utf8_lossy(ext));
    bool allowed = false;
    for (const auto& a : rules.extensions) allowed = allowed || a == ext;
    if (!allowed) return fail("Formato de arquivo não permitido.");

    // A link is not followed and a pipe never blocks the open: both are
    // refused as files that are not regular.
    auto file = read_regular_file(path, rules.limit);
    if (!file) {
        switch (file.error().fault) {
        case FileError::Fault::missing:
        case FileError::Fault::failed: return fail("Não foi possível ler o arquivo.");
        case FileError::Fault::stat_failed: return fail("Não foi possível consultar o arquivo.");
        case FileError::Fault::read_failed: return fail("A leitura do arquivo foi interrompida.");
        case FileError::Fault::grew: return fail("O arquivo mudou ou excede o limite de importação.");
        case FileError::Fault::link:
        case FileError::Fault::not_regular:
        // Links and files that are not regular get the same sentence as an oversized file.
        case FileError::Fault::too_large: return fail(log_file_over_limit);
        }
        return fail("Não foi possível ler o arquivo.");
    }
    std::string bytes = std::move(file->bytes);
    if (!valid_utf8(bytes)) return fail("O arquivo deve estar em UTF-8.");
    // A NUL byte is valid UTF-8, so binary content needs this second check.
    if (bytes.find('\0') != std::string::npos) return fail("Este arquivo contém dados binários.");
    return LogFile{utf8_lossy(path.filename().string()), std::move(bytes)};
}

} // namespace

// 16 MiB per UART log; 2 MiB per panic log, which also accepts the .ips and .panic extensions.
LogFileRules uart_log_rules() { return {{"txt", "log"}, 16'777'216}; }
LogFileRules panic_log_rules() { return {{"ips", "panic", "txt", "log"}, 2'097'152}; }

std::expected<json, std::string> open_log_files(Dialogs& dialogs, const LogFileRules& rules) {
    FileDialog picker;
    picker.title = "Abrir registros da bancada";
    picker.filters.push_back(FileFilter{"Logs", rules.extensions});
    auto chosen = dialogs.pick_files(picker);
    // A dialog that could not be shown gives no file we could read.
    if (!chosen) return fail(log_file_unavailable);
    // Closing the dialog without a choice is no failure; it gives null.
    if (chosen->empty()) return json(nullptr);
    if (chosen->size() > max_log_files) return fail("Selecione até 50 arquivos por vez.");

    json files = json::array();
    std::size_t total = 0;
    for (const auto& path : *chosen) {
        // An empty path from the dialog gives the unavailable sentence before any read.
        if (path.empty()) return fail(log_file_unavailable);
        auto file = read_log_file(path, rules);
        if (!file) return std::unexpected(std::move(file.error()));
        total += file->text.size();
        // The 24 MiB total is checked after each file is read, so the file that crosses it is read
        // whole before the whole request fails.
        if (total > max_log_total) return fail("O conjunto de arquivos excede 24 MiB.");
        files.push_back(json{{"name", std::move(file->name)}, {"text", std::move(file->text)}});
    }
    return json{{"files", std::move(files)}};
}

} // namespace vade
