#include "update/update_lab.h"

#include <cstdlib>

namespace vade::update {

ordered_json progress_to_json(const UpdateProgress& progress) {
    ordered_json out = ordered_json::object();
    out["phase"] = progress.phase;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    return out;
}

std::optional<std::filesystem::path> production_update_dir() {
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) return std::nullopt;
    std::filesystem::path dir(base);
    if (!dir.is_absolute()) return std::nullopt;
    return dir / "VezivOvezi" / "VadeUpdates";
}

ProgressCallback record_update_progress(std::shared_ptr<LabState> lab) {
    return [lab = std::move(lab)](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        (void)lab->progress.with([&](UpdateProgress& p) { p = UpdateProgress{std::string(phase), done, total}; });
    };
}

} // namespace vade::update
