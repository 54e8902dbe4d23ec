// Printing a report's HTML to PDF with an outside browser: the HTML goes into
// a private working folder, which also holds the browser's profile and its
// TMPDIR; the browser prints it headless, the output file is polled until it
// is a complete PDF, the browser and everything it started are ended, and the
// working folder is removed whatever happened.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "base/clock.h"

namespace vade {

// Put before the report: no network, script or outside resource; only inline
// styles and data: images and fonts render.
inline constexpr std::string_view pdf_report_header =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; font-src data:; script-src 'none'; connect-src 'none'\">";
static_assert(pdf_report_header.size() == 169);

inline constexpr std::size_t max_pdf_size = 33'554'432;

// In the technician's workspace folder: one working folder per print beneath it.
inline constexpr std::string_view pdf_working_folders = "exports";

inline constexpr std::string_view pdf_cancelled = "Exportação cancelada.";
inline constexpr std::string_view pdf_no_browser = "Instale Microsoft Edge para gerar o relatório em PDF.";
inline constexpr std::string_view pdf_no_folder = "Não foi possível preparar o PDF.";
inline constexpr std::string_view pdf_no_document = "Não foi possível preparar o documento.";
inline constexpr std::string_view pdf_bad_url = "Caminho de relatório inválido.";
inline constexpr std::string_view pdf_bad_argument = "Argumento de impressão inválido.";
inline constexpr std::string_view pdf_too_long = "Caminho de impressão muito longo.";
inline constexpr std::string_view pdf_not_started = "O Edge não pôde ser iniciado.";
inline constexpr std::string_view pdf_timed_out = "O Edge não concluiu o PDF dentro do tempo permitido.";
inline constexpr std::string_view pdf_unreadable = "Não foi possível ler o PDF.";
inline constexpr std::string_view pdf_too_large = "O PDF gerado excede 32 MiB.";
inline constexpr std::string_view pdf_invalid = "O PDF gerado é inválido.";
inline constexpr std::string_view pdf_not_cleaned = "Não foi possível limpar os arquivos temporários do PDF.";

// How one print runs; the defaults are the product's.
struct PdfPrintOptions {
    std::optional<std::filesystem::path> browser;   // found on PATH when empty
    std::chrono::milliseconds print_limit{45'000};
    std::chrono::milliseconds stop_limit{10'000};
    std::chrono::milliseconds cleanup_limit{10'000};
    std::chrono::milliseconds poll{20};
    const Clock* clock = nullptr;   // the system's when null
    Sleeper* sleeper = nullptr;     // the system's when null
    // Removes the working folder; tests replace it to hold the folder.
    std::function<bool(const std::filesystem::path&)> remove_folder;
};

// The "file://" URL of an absolute path, each component percent-encoded as a
// URL path segment; nothing for a relative path.
std::optional<std::string> file_url(const std::filesystem::path& absolute);

// The report as it is printed: the header, then the content with every
// http-equiv attribute disarmed. A refresh would navigate away from the
// report (the policy does not govern navigation) to another local file.
std::string printed_document(std::string_view content);

// The browser's arguments after its path, for this working folder.
std::vector<std::string> print_arguments(const std::filesystem::path& work, std::string_view url, bool as_root);

// Each element wrapped in quotation marks; nothing when one holds a quotation
// mark or a zero, or a non-empty one ends with a backslash. The joined line,
// with a space between and a terminator, must fit 32,767 UTF-16 units.
std::optional<std::vector<std::string>> quote_arguments(const std::vector<std::string>& elements);
bool command_line_fits(const std::vector<std::string>& quoted);

// Polls `pdf` until it holds a complete PDF: its bytes, or one sentence
// once `time_left` has passed on `clock`. `each_poll` runs before every sleep.
std::expected<std::string, std::string> wait_for_pdf(const std::filesystem::path& pdf, const CancelFlag& cancel,
                                                     std::chrono::milliseconds time_left, const Clock& clock,
                                                     Sleeper& sleeper,
                                                     std::chrono::milliseconds poll = std::chrono::milliseconds(20),
                                                     const std::function<void()>& each_poll = {});

// The PDF of `content` (HTML), printed in a fresh folder under
// `workspace`/exports, or one sentence.
std::expected<std::string, std::string> write_export(const std::filesystem::path& workspace, const CancelFlag& cancel,
                                                     std::string_view content, const PdfPrintOptions& options = {});

} // namespace vade
