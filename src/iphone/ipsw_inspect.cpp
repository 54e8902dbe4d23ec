#include <memory>
#include <optional>

#include "base/failure.h"
#include "base/utf8.h"
#include "iphone/bundled_program.h"
#include "iphone/ipsw_selection.h"
#include "platform/process.h"
#include "platform/random.h"

namespace vade {
namespace {

constexpr std::string_view ipsw_open_failed =
    "Não foi possível abrir o IPSW. Confira se outro programa está gravando o arquivo.";
constexpr std::string_view dialog_title = "Selecionar firmware IPSW";
constexpr std::string_view dialog_filter = "Firmware iPhone";

std::string file_name_text(const std::filesystem::path& path) {
    return utf8_lossy(path.filename().string());
}

} // namespace

json ipsw_selection_json(const IpswSelection& s) {
    return json{{"id", s.id},       {"name", s.name},     {"version", s.version},
                {"build", s.build}, {"models", s.models}, {"bytes", s.bytes}};
}

namespace {

// The answer is one line of a few hundred bytes (128 models of 40 bytes at
// most); the workbench takes no more than this of what the program prints.
constexpr std::size_t reader_stdout_cap = 16 * 1024;
// Only a sanitizer's report lands there; it is read to be dropped.
constexpr std::size_t reader_stderr_cap = 64 * 1024;

// The reading program's answer for the held file, which it gets as its
// standard input: nothing of the file is read here. Whatever goes wrong with
// the program (missing or changed, killed at the deadline or past its memory,
// crashed, answering anything but one line of its own) leaves the models
// unread.
std::expected<BuildManifest, std::string> run_ipsw_reader(const HeldFile& file, const IpswReader& reader) {
    if (reader.cancel.raised()) return fail(operation_cancelled);
    auto program = seal_bundled_program(reader.runtime_dir / ipsw_reader_folder, ipsw_reader_name);
    if (!program) return fail(ipsw_models_unreadable);
    CaptureRequest request{.program = program->path(),
                           .stdout_cap = reader_stdout_cap,
                           .stderr_cap = reader_stderr_cap,
                           .timeout = reader.deadline,
                           .cancel = reader.cancel,
                           .stdin_fd = file.descriptor()};
    auto run = capture_process(request);
    if (!run) return fail(ipsw_models_unreadable);
    if (run->end == RunEnd::cancelled) return fail(operation_cancelled);
    if (run->end != RunEnd::exited || run->code != 0 || run->out.end != StreamEnd::eof)
        return fail(ipsw_models_unreadable);
    return read_ipsw_answer(run->out.bytes);
}

} // namespace

std::expected<std::shared_ptr<IpswSelection>, std::string> inspect_ipsw(const std::filesystem::path& path,
                                                                         const IpswReader& reader) {
    auto opened = HeldFile::open(path);
    if (!opened) return fail(ipsw_open_failed);
    auto file = std::make_shared<const HeldFile>(std::move(*opened));
    auto stamp = file->stamp();
    if (!stamp) return fail(ipsw_unavailable);
    if (stamp->size < ipsw_min_bytes || stamp->size > ipsw_max_bytes) return fail(ipsw_bad_size);

    auto manifest = run_ipsw_reader(*file, reader);
    if (!manifest) return std::unexpected(manifest.error());

    auto selection = std::make_shared<IpswSelection>();
    selection->id = new_id();
    selection->name = file_name_text(path);
    selection->version = std::move(manifest->version);
    selection->build = std::move(manifest->build);
    selection->models = std::move(manifest->models);
    selection->bytes = stamp->size;
    selection->path = path;
    selection->stamp = *stamp;
    selection->file = std::move(file);
    return selection;
}

std::expected<std::optional<std::shared_ptr<IpswSelection>>, std::string> restore_select(Dialogs& dialogs,
                                                                                      const IpswReader& reader) {
    FileDialog dialog{.title = std::string(dialog_title),
                      .filters = {FileFilter{std::string(dialog_filter), {"ipsw"}}}};
    auto picked = dialogs.pick_file(dialog);
    if (!picked) return fail(ipsw_unavailable);
    if (!*picked) return std::nullopt;
    if ((*picked)->empty()) return fail(ipsw_unavailable);
    auto selection = inspect_ipsw(**picked, reader);
    if (!selection) return std::unexpected(selection.error());
    return std::optional(std::move(*selection));
}

} // namespace vade
