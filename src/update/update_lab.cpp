/*
 * Holds the lab's shared progress record and the flags that allow only one update run at a time.
 * The progress callback and update_start overwrite the guarded record, and update_status copies
 * it; a poisoned record makes the last two fail with update_unavailable_text. mark_run_going,
 * mark_run_ended and stop_update_run share run_mu and run_ended, so the lab's end can raise stop
 * and wait a bounded time for the worker thread.
 */
#include "update/update_lab.h"

#include "platform/dirs.h"

namespace vade::update {

ordered_json progress_to_json(const UpdateProgress& progress) {
    ordered_json out = ordered_json::object();
    out["phase"] = progress.phase;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    return out;
}

std::optional<std::filesystem::path> production_update_dir() {
    auto base = local_app_data();
    if (!base) return std::nullopt;
    return *base / "VezivOvezi" / "VadeUpdates";
}

ProgressCallback record_update_progress(std::shared_ptr<LabState> lab) {
    return [lab = std::move(lab)](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        (void)lab->progress.with([&](UpdateProgress& p) { p = UpdateProgress{std::string(phase), done, total}; });
    };
}

std::expected<void, std::string> update_start(const std::shared_ptr<LabState>& lab, const WorkerLauncher& launch) {
    // Only the caller whose exchange flips started from false launches a run. The worker clears
    // the flag again after a failed run.
    if (lab->started.exchange(true, std::memory_order_seq_cst)) return {};
    // On a poisoned record `started` stays set: no run could report anyway.
    if (!lab->progress.with([](UpdateProgress& p) { p = UpdateProgress{}; }))
        return std::unexpected(std::string(update_unavailable_text));
    launch(lab);
    return {};
}

void mark_run_going(LabState& lab) {
    std::lock_guard lock(lab.run_mu);
    lab.running = true;
}

void mark_run_ended(LabState& lab) {
    std::lock_guard lock(lab.run_mu);
    lab.running = false;
    lab.run_ended.notify_all();
}

bool stop_update_run(LabState& lab, std::chrono::milliseconds bound) {
    lab.stop.raise();
    std::unique_lock lock(lab.run_mu);
    // The predicate covers spurious wakeups and returns true at once when no run is marked going.
    return lab.run_ended.wait_for(lock, bound, [&] { return !lab.running; });
}

std::expected<UpdateProgress, std::string> update_status(LabState& lab) {
    auto copy = lab.progress.with([](UpdateProgress& p) { return p; });
    if (!copy) return std::unexpected(std::string(update_unavailable_text));
    return *copy;
}

} // namespace vade::update
