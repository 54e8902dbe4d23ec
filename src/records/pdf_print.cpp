#include "records/pdf_print.h"

#include <cerrno>
#include <system_error>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/failure.h"
#include "base/form_urlencoded.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/print_browser.h"
#include "platform/random.h"
#include "platform/tool_paths.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// In the print's working folder: the browser's TMPDIR.
constexpr std::string_view browser_temp_folder = "tmp";

bool is_pdf_white(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool remove_tree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) return true;
    errno = ec.value();
    return false;
}

// Removed, or given up after `limit`: a file someone holds in it may be let
// go in a moment.
bool remove_working_folder(const fs::path& folder, const PdfPrintOptions& options, const Clock& clock,
                           Sleeper& sleeper) {
    const auto deadline = clock.now() + options.cleanup_limit;
    for (;;) {
        const bool removed = options.remove_folder ? options.remove_folder(folder) : remove_tree(folder);
        if (removed) return true;
        const int e = errno;
        std::error_code ec;
        if (e == ENOENT && !fs::exists(fs::symlink_status(folder, ec))) return true;
        const bool passing = e == ENOENT || e == EACCES || e == EPERM || e == EBUSY || e == ENOTEMPTY;
        if (!passing || clock.now() >= deadline) return false;
        sleeper.sleep_for(milliseconds(20));
    }
}

} // namespace

std::optional<std::string> file_url(const fs::path& absolute) {
    if (!absolute.is_absolute()) return std::nullopt;
    std::string url = "file://";
    for (const auto& part : absolute.relative_path()) {
        url += '/';
        append_percent_encoded(url, part.string(), "-._~", false);   // all but the unreserved bytes
    }
    return url;
}

std::string printed_document(std::string_view content) {
    std::string doc(pdf_report_header);
    doc.reserve(doc.size() + content.size());
    constexpr std::string_view attribute = "http-equiv";
    std::size_t i = 0;
    while (i < content.size()) {
        if (content.size() - i >= attribute.size() && ascii_iequals(content.substr(i, attribute.size()), attribute)) {
            // An unknown attribute name, ignored by the browser; the text still reads.
            doc += "data-x-equiv";
            i += attribute.size();
        } else {
            doc += content[i++];
        }
    }
    return doc;
}

std::vector<std::string> print_arguments(const fs::path& work, std::string_view url, bool as_root) {
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-pdf-header-footer", "--no-first-run",
                                     "--disable-extensions", "--disable-background-networking",
                                     "--user-data-dir=" + (work / "profile").string(),
                                     "--print-to-pdf=" + (work / "report.pdf").string(), std::string(url)};
    // Chromium will not run as root with its sandbox on; the workbench never
    // runs as root in use, only in containers that test it.
    if (as_root) args.insert(args.end() - 1, "--no-sandbox");
    // Nothing of the browser's own upkeep runs during a print.
    args.insert(args.end() - 1, {"--disable-component-update", "--disable-sync"});
    return args;
}

std::optional<std::vector<std::string>> quote_arguments(const std::vector<std::string>& elements) {
    std::vector<std::string> quoted;
    for (const auto& e : elements) {
        if (e.find('"') != std::string::npos || e.find('\0') != std::string::npos) return std::nullopt;
        if (!e.empty() && e.back() == '\\') return std::nullopt;
        quoted.push_back('"' + e + '"');
    }
    return quoted;
}

bool command_line_fits(const std::vector<std::string>& quoted) {
    std::size_t units = 1;   // the terminator
    for (std::size_t i = 0; i < quoted.size(); ++i) units += utf16_length(quoted[i]) + (i ? 1 : 0);
    return units <= 32'767;
}

std::expected<std::string, std::string> wait_for_pdf(const fs::path& pdf, const CancelFlag& cancel,
                                                     milliseconds time_left, const Clock& clock, Sleeper& sleeper,
                                                     milliseconds poll, const std::function<void()>& each_poll) {
    const auto deadline = clock.now() + time_left;
    for (;;) {
        if (cancel.raised()) return fail(pdf_cancelled);
        if (clock.now() >= deadline) return fail(pdf_timed_out);
        auto file = read_regular_file(pdf, max_pdf_size);
        if (file) {
            std::string_view bytes = file->bytes;
            auto end = bytes.size();
            while (end > 0 && is_pdf_white(bytes[end - 1])) --end;
            if (end >= 5 && bytes.substr(end - 5, 5) == "%%EOF") {
                if (!bytes.starts_with("%PDF-")) return fail(pdf_invalid);
                return std::move(file->bytes);
            }
        } else if (file.error().fault == FileError::Fault::too_large ||
                   file.error().fault == FileError::Fault::grew) {
            return fail(pdf_too_large);
        } else if (file.error().fault != FileError::Fault::missing) {
            return fail(pdf_unreadable);
        }
        if (each_poll) each_poll();
        sleeper.sleep_for(poll);
    }
}

std::expected<std::string, std::string> write_export(const fs::path& workspace, const CancelFlag& cancel,
                                                     std::string_view content, const PdfPrintOptions& options) {
    if (cancel.raised()) return fail(pdf_cancelled);
    auto browser = options.browser;
    if (!browser) browser = find_print_browser(ToolEnvironment::current().path.value_or(""));
    if (!browser) return fail(pdf_no_browser);

    const fs::path work = workspace / pdf_working_folders / new_id();
    // The command line is settled before anything is made: a folder too deep
    // for it would also be too deep to remove by its path afterwards.
    auto url = file_url(work / "report.html");
    if (!url) return fail(pdf_bad_url);
    const auto args = print_arguments(work, *url, running_as_root());
    std::vector<std::string> elements{browser->string()};
    elements.insert(elements.end(), args.begin(), args.end());
    auto quoted = quote_arguments(elements);
    if (!quoted) return fail(pdf_bad_argument);
    if (!command_line_fits(*quoted)) return fail(pdf_too_long);
    if (!make_private_folder(work)) return fail(pdf_no_folder);

    const Clock& clock = options.clock ? *options.clock : system_clock();
    Sleeper& sleeper = options.sleeper ? *options.sleeper : system_sleeper();
    // Holds the descriptor that names the browser's TMPDIR, so it lives until
    // the folder is removed: closed earlier, its number could come to name
    // another folder while something the browser started still writes.
    std::optional<PrintProcess> process;
    auto print = [&]() -> std::expected<std::string, std::string> {
        const auto started = clock.now();
        auto folder = Folder::open(work);
        if (!folder || !folder->write_new_file("report.html", printed_document(content), 0600))
            return fail(pdf_no_document);
        // The browser's temporary files (its singleton's socket folder among
        // them, which a killed browser leaves) go in the print's own folder:
        // removed with it however the print ends, swept with it after a crash.
        // A short folder elsewhere (XDG_RUNTIME_DIR, /tmp) would lie outside
        // the workbench's folders, be left there by a crash, and be shared with
        // workbenches on other data roots whose live prints a sweep must spare.
        // This path is too long for the socket (the technician's folder name
        // alone is 64 bytes, the print's 32), so the browser is given it by a
        // short name (platform/print_browser.h).
        auto temp = folder->open_folder(browser_temp_folder, 0700);
        if (!temp || !temp->set_mode(0700)) return fail(pdf_no_folder);
        auto started_process = PrintProcess::start(*browser, args, std::move(*temp));
        if (!started_process) return fail(pdf_not_started);
        process.emplace(std::move(*started_process));
        const auto spent = duration_cast<milliseconds>(clock.now() - started);
        auto pdf = wait_for_pdf(work / "report.pdf", cancel, std::max(options.print_limit - spent, milliseconds(0)),
                                clock, sleeper, options.poll, [&] { process->track(); });
        // Never taken while the browser could still be writing it.
        process->stop(options.stop_limit, clock, sleeper);
        return pdf;
    };
    auto result = print();
    if (!remove_working_folder(work, options, clock, sleeper)) return fail(pdf_not_cleaned);
    return result;
}

} // namespace vade
