/*
 * Builds the suggested file name, shows the save dialog, checks the chosen path, then writes
 * through an atomic replace and turns each failed stage into a sentence. The string_view overload
 * wraps its bytes in a producer, so both overloads share one flow. The producer runs only after a
 * valid destination is chosen and the cancel flag is clear, so a dismissed dialog costs no
 * rendering.
 */
#include "records/report_export.h"

#include "base/failure.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"

namespace vade {
namespace {

bool kept_in_file_name(char32_t c) {
    return c == ' ' || c == '-' || c == '_' || c == '.' || is_alphabetic(c) || is_numeric(c);
}

} // namespace

// The limit counts kept code points, not bytes or input characters. For example, "OS/12: Joao"
// keeps O, S, 1, 2, the space and J, o, a, o, and with extension "pdf" gives "OS12 Joao.pdf".
std::string export_file_name(std::string_view name, std::string_view extension) {
    std::string stem;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < name.size() && kept < 120;) {
        const auto step = next_utf8(name, at);
        // A step that yields no code point is skipped whole, up to step.next, so undecodable bytes
        // never reach the name.
        if (step.value && kept_in_file_name(*step.value)) {
            stem.append(name.substr(at, step.next - at));
            ++kept;
        }
        at = step.next;
    }
    // Only the space survives among white space, so trimming spaces is trimming white space.
    auto first = stem.find_first_not_of(' ');
    stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of(' ') - first + 1);
    first = stem.find_first_not_of('.');
    // Dots are stripped from both ends after the spaces, so "..relatorio.." gives "relatorio". A
    // name made only of spaces and dots ends up empty and takes the fixed stem.
    stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of('.') - first + 1);
    if (stem.empty()) stem = "ruzozivev";
    stem += '.';
    stem += extension;
    return stem;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& destination,
                                                       std::string_view bytes) {
    // A path with no parent folder or no file name is refused before any file is touched.
    if (destination.parent_path().empty() || !destination.has_filename()) return fail("Destino inválido.");
    auto written = replace_file_atomically(destination, bytes);
    if (written) return {};
    // Each stage reported by the atomic write maps to one sentence. Failing to open the folder and
    // failing to create the file share a sentence.
    switch (written.error().stage) {
    case AtomicWriteError::Stage::open_folder:
    case AtomicWriteError::Stage::create: return fail("Não foi possível criar o arquivo de exportação.");
    case AtomicWriteError::Stage::write: return fail("Não foi possível concluir a gravação.");
    case AtomicWriteError::Stage::rename: return fail("Não foi possível substituir o arquivo de destino.");
    // The rename is done; a folder that cannot be flushed does not undo it.
    case AtomicWriteError::Stage::flush_folder: return {};
    }
    return fail("Não foi possível concluir a gravação.");
}

std::expected<json, std::string> export_report(Dialogs& dialogs, const CancelFlag& cancel,
                                               std::string_view extension, std::string_view name,
                                               std::string_view bytes) {
    // The view is copied into a string only when the producer runs, which happens inside this same
    // call.
    return export_report(dialogs, cancel, extension, name,
                         [bytes]() -> std::expected<std::string, std::string> { return std::string(bytes); });
}

std::expected<json, std::string> export_report(Dialogs& dialogs, const CancelFlag& cancel,
                                               std::string_view extension, std::string_view name,
                                               const ExportBytes& produce) {
    FileDialog picker;
    picker.title = "Exportar relatório";
    picker.file_name = export_file_name(name, extension);
    picker.filters.push_back(FileFilter{"Relatório", {std::string(extension)}});
    auto chosen = dialogs.pick_save_file(picker);
    // A dialog that could not be shown gives no destination to write to.
    if (!chosen || (*chosen && (*chosen)->empty())) return fail("Destino indisponível.");
    // An empty inner optional is a dialog closed without a choice, and it is answered with null,
    // not a failure.
    if (!*chosen) return json(nullptr);
    const std::filesystem::path& path = **chosen;

    const std::string wanted = "." + std::string(extension);
    // The comparison is case-sensitive. With extension "pdf", "/home/a/r.PDF" is refused because
    // its extension is ".PDF".
    if (!path.is_absolute() || path.extension().string() != wanted)
        return fail("Selecione um arquivo com extensão " + wanted + ".");
    if (cancel.raised()) return fail("Exportação cancelada.");

    auto bytes = produce();
    // The producer's own sentence becomes the reply unchanged.
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto written = write_file_atomically(path, *bytes); !written) return std::unexpected(written.error());
    // Only the file name is returned, never the full path.
    return json{{"name", utf8_lossy(path.filename().string())}};
}

} // namespace vade
