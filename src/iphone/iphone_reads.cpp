/*
 * Reads an unlocked iPhone in normal mode through outside tools. Diagnostics and cameras run
 * idevicediagnostics with the phone's id. The app inventory runs a sealed bundled program, given
 * the serial and the folder ideviceinfo lies in. Logs are copied by idevicecrashreport into a
 * private folder made for each read; gather_log_files then walks that folder into a bounded heap
 * ordered by log_path_less, sorts it, and reads the first paths within per-file and total byte
 * limits. After the long runs, require_selected_iphone is checked again, so output is returned
 * only while the same target is still listed.
 */
#include "iphone/iphone_reads.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/utf8.h"
#include "iphone/bundled_program.h"
#include "iphone/iphone_list.h"
#include "platform/files.h"
#include "platform/random.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// The sentences shown to the user; errors from the tool runs themselves pass through with their
// own text.
constexpr std::string_view normal_mode_needed = "Esta leitura exige o iPhone desbloqueado em modo normal.";
constexpr std::string_view manifest_unavailable = "Manifesto da ferramenta de inventário indisponível.";
constexpr std::string_view manifest_invalid = "Manifesto inválido.";
constexpr std::string_view lister_unavailable = "Ferramenta de inventário indisponível.";
constexpr std::string_view lister_tampered =
    "A ferramenta de inventário não passou na conferência de integridade.";
constexpr std::string_view iphone_tools_unavailable = "Ferramentas de iPhone indisponíveis.";
constexpr std::string_view tools_folder_invalid = "Pasta de ferramentas inválida.";
constexpr std::string_view inventory_invalid = "O inventário do iPhone retornou uma resposta inválida.";
constexpr std::string_view logs_not_prepared = "Não foi possível preparar os registros.";
constexpr std::string_view logs_unreadable = "Não foi possível ler os registros.";
constexpr std::string_view log_unavailable = "Registro indisponível.";
constexpr std::string_view log_read_cut = "Leitura do registro interrompida.";

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

std::expected<void, std::string> check_read_target(const OutsideTools& tools, const Target& target) {
    // The listing is checked first, so a phone that is gone is reported by that error before its
    // mode is judged.
    if (auto listed = require_selected_iphone(tools, target); !listed) return listed;
    if (target.transport != Transport::iphone) return fail(normal_mode_needed);
    return {};
}

std::expected<ToolOutput, std::string> read_iphone_diagnostic(const OutsideTools& tools, std::string_view udid,
                                                              std::string_view type) {
    return tools.run(ToolKind::idevicediagnostics, {"-u", std::string(udid), "diagnostics", std::string(type)},
                     iphone_read_timeout_seconds);
}

std::expected<ToolOutput, std::string> read_iphone_cameras(const OutsideTools& tools, std::string_view udid) {
    return tools.run(ToolKind::idevicediagnostics,
                     {"-u", std::string(udid), "mobilegestalt", "front-facing-camera", "rear-facing-camera"},
                     iphone_read_timeout_seconds);
}

std::expected<json, std::string> read_iphone_apps(const OutsideTools& tools, const fs::path& runtime_dir,
                                                  const Target& target) {
    // The program is sealed before anything runs, and each sealing failure maps to a sentence of
    // its own.
    auto sealed = seal_bundled_program(runtime_dir / app_lister_folder, app_lister_name);
    if (!sealed) {
        switch (sealed.error()) {
        case BundledProgramFailure::manifest_unavailable: return fail(manifest_unavailable);
        case BundledProgramFailure::manifest_invalid: return fail(manifest_invalid);
        case BundledProgramFailure::program_unavailable: return fail(lister_unavailable);
        case BundledProgramFailure::tampered: return fail(lister_tampered);
        }
        // A value outside the listed failures still gets a sentence instead of falling off the end
        // of the function.
        return fail(lister_unavailable);
    }

    auto info = tools.locate(ToolKind::ideviceinfo);
    if (!info) return fail(iphone_tools_unavailable);
    const fs::path tools_folder = info->parent_path();
    // A located path with no parent would give the lister an empty folder, so it is refused here.
    if (tools_folder.empty()) return fail(tools_folder_invalid);

    auto run = tools.run_program(sealed->path(), {target.serial, tools_folder.string()}, app_lister_timeout_seconds);
    if (!run) return std::unexpected(run.error());
    auto out = check_tool_exit(*run);
    if (!out) return std::unexpected(out.error());

    // Only output that check_tool_exit accepted reaches the parser.
    std::string_view text = *out;
    while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    auto inventory = parse_json(text);
    if (!inventory) return fail(inventory_invalid);

    // The long run may end after the phone was unplugged or swapped, so an inventory is returned
    // only if the same target is still listed.
    if (auto listed = require_selected_iphone(tools, target); !listed) return std::unexpected(listed.error());
    return std::move(*inventory);
}

bool is_log_file_name(std::string_view name) {
    // Only the text after the last dot counts, and case matters: "a.crash.txt" is a log by "txt",
    // "x.IPS" is not, and a name with no dot never is.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    return ext == "ips" || ext == "panic" || ext == "crash" || ext == "txt" || ext == "log" || ext == "synced";
}

namespace {

// One folder of the walk. `kept` is a heap whose front is the last path kept
// by name: once it holds the limit, an entry past that front is passed over,
// and a folder past it with all it holds.
std::expected<void, std::string> walk_log_folder(const fs::path& folder, std::size_t depth,
                                                 std::vector<fs::path>& kept, const LogLimits& limits) {
    // A folder at the limit is not listed at all: from depth 0 with max_depth 7, levels 0 to 6 are
    // read.
    if (depth >= limits.max_depth) return {};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(logs_unreadable);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(log_unavailable);
        const bool full = kept.size() >= limits.max_found;
        // A folder's own paths sort after it by component, so when the folder is not below the
        // front, nothing inside it can be kept either.
        if (full && !log_path_less(it->path(), kept.front())) continue;
        // The entry's type comes with the listing where the file system gives
        // it, so most entries cost no call of their own. Links are never
        // followed; pipes, sockets and devices are not logs however they are named.
        const bool link = it->is_symlink(ec);
        if (ec) return fail(log_unavailable);
        if (link) continue;
        const bool is_folder = it->is_directory(ec);
        if (ec) return fail(log_unavailable);
        if (is_folder) {
            if (auto walked = walk_log_folder(it->path(), depth + 1, kept, limits); !walked) return walked;
        } else if (is_log_file_name(it->path().filename().native())) {
            const bool regular = it->is_regular_file(ec);
            if (ec) return fail(log_unavailable);
            if (!regular) continue;
            // When full, pop_heap moves the greatest kept path to the back, and the smaller new
            // one replaces it. With a limit of 2, kept {a, c} and a new b, c is dropped and {a, b}
            // remain.
            if (full) {
                std::pop_heap(kept.begin(), kept.end(), log_path_less);
                kept.back() = it->path();
            } else {
                kept.push_back(it->path());
            }
            std::push_heap(kept.begin(), kept.end(), log_path_less);
        }
    }
    // An error from the last increment ends the loop without reaching the check at its top, so it
    // is caught here.
    if (ec) return fail(log_unavailable);
    return {};
}

} // namespace

std::expected<void, std::string> collect_log_files(const fs::path& folder, std::size_t depth,
                                                   std::vector<fs::path>& paths, const LogLimits& limits) {
    // With a limit of zero, every entry would be compared with the front of an empty heap, so
    // nothing is collected and paths stays as given.
    if (limits.max_found == 0) return {};
    // Which logs are kept must not follow the file system's listing order
    // (tmpfs lists the newest first, ext4 by a hash of the name): the walk
    // keeps the first by name, in a heap no larger than the limit.
    std::make_heap(paths.begin(), paths.end(), log_path_less);
    auto walked = walk_log_folder(folder, depth, paths, limits);
    // The heap is sorted even when the walk failed, so paths is left ascending either way, and the
    // error is still returned.
    std::sort_heap(paths.begin(), paths.end(), log_path_less);
    return walked;
}

bool log_path_less(const fs::path& a, const fs::path& b) {
    // Comparing whole strings would put "a.log" first, because '.' is byte 0x2E and '/' is 0x2F.
    // By component, "a" is less than "a.log".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

std::expected<json, std::string> gather_log_files(const fs::path& folder, const LogLimits& limits) {
    std::vector<fs::path> paths;
    if (auto walked = collect_log_files(folder, 0, paths, limits); !walked) return std::unexpected(walked.error());

    // Files are read beneath the folder, so nothing put in place of an entry
    // after the walk (a link, a "..") reaches outside it.
    auto root = Folder::open_as_named(folder);
    if (!root) return fail(logs_unreadable);

    json files = json::array();
    std::uint64_t total = 0;
    // found counts every collected path, but only the first max_examined in sorted order are
    // opened.
    const std::size_t examined = std::min(paths.size(), limits.max_examined);
    for (std::size_t i = 0; i < examined; ++i) {
        std::error_code ec;
        // symlink_status does not follow a link, so an entry that became a link after the walk is
        // refused. Any entry that is gone or irregular ends the whole read.
        auto status = fs::symlink_status(paths[i], ec);
        if (ec || !fs::is_regular_file(status)) return fail(log_unavailable);
        const std::uint64_t size = fs::file_size(paths[i], ec);
        if (ec) return fail(log_unavailable);
        // Files over the limit are passed over unread. read_file gets the same limit, so a file
        // that grew after this check is skipped too, not treated as a failure.
        if (size > limits.max_file) continue;

        auto file = root->read_file(paths[i].lexically_relative(folder), limits.max_file);
        if (!file) {
            if (file.error().fault == FileError::Fault::too_large || file.error().fault == FileError::Fault::grew)
                continue;
            return fail(log_read_cut);
        }
        // The first file that would pass max_total stops the loop, and smaller files after it are
        // not tried. Bytes of files dropped below as non-UTF-8 still count toward the total.
        if (total + file->bytes.size() > limits.max_total) break;
        total += file->bytes.size();
        if (!valid_utf8(file->bytes)) continue;

        const std::string name = paths[i].filename().native();
        files.push_back(json{{"name", valid_utf8(name) ? name : std::string()}, {"text", std::move(file->bytes)}});
    }
    const std::size_t returned = files.size();
    // limited is true whenever any collected path went unreturned. For example, 60 found and 50
    // examined, with 3 too large, gives 47 files and limited true.
    return json{{"files", std::move(files)}, {"found", paths.size()}, {"limited", returned < paths.size()}};
}

std::expected<json, std::string> read_iphone_logs(const OutsideTools& tools, const fs::path& workspace_dir,
                                                  const Target& target, bool panics, const LogLimits& limits) {
    // A fresh name from new_id gives each read a folder of its own beneath the workspace.
    const fs::path folder = workspace_dir / iphone_log_folders / new_id();
    // A phone's logs are the customer's: nobody else on the computer reads
    // the copies while they are here, whatever modes the tool gives them.
    if (!make_private_folder(folder)) return fail(logs_not_prepared);
    std::error_code ec;

    // The read is a lambda so that every return, early or not, passes through the removal below.
    auto read = [&]() -> std::expected<json, std::string> {
        std::vector<std::string> args = {"-u", target.serial, "-k", "-e"};
        if (panics) args.insert(args.end(), {"-f", "panic"});
        // The destination folder goes last, after the optional panic filter.
        args.push_back(folder.string());
        auto run = tools.run(ToolKind::idevicecrashreport, args, crash_report_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        if (auto out = check_tool_exit(*run); !out) return std::unexpected(out.error());
        // The target is checked again after the copy and before any file is gathered, so logs
        // taken while the phone changed are never read.
        if (auto listed = require_selected_iphone(tools, target); !listed) return std::unexpected(listed.error());
        return gather_log_files(folder, limits);
    };
    auto result = read();
    // Copies of a phone's logs never stay behind, whatever happened.
    fs::remove_all(folder, ec);
    return result;
}

} // namespace vade
