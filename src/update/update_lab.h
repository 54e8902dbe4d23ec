// What the update lab holds while its window shows the update splash: the
// latest progress of the update run, and whether a run has been started.
// The page polls the progress; a failed run may be started again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "base/slot.h"
#include "update/release_store.h"

namespace vade::update {

inline constexpr char update_unavailable_text[] = "update unavailable";

// Phase names the page reads.
inline constexpr char phase_checking[] = "checking";
inline constexpr char phase_verifying[] = "verifying";
inline constexpr char phase_ready[] = "ready";
inline constexpr char phase_local_ready[] = "local_ready";
inline constexpr char phase_unavailable[] = "unavailable";
inline constexpr char phase_error[] = "error";

struct UpdateProgress {
    std::string phase = phase_checking;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;

    bool operator==(const UpdateProgress&) const = default;
};

// {"phase", "downloaded", "total"}, in that order.
ordered_json progress_to_json(const UpdateProgress& progress);

struct LabState {
    explicit LabState(std::filesystem::path dir) : update_dir(std::move(dir)) {}

    const std::filesystem::path update_dir;
    Guarded<UpdateProgress> progress;
    std::atomic<bool> started{false};
    // Raised when the lab's loop has ended: a run stops at its next step and
    // ends the release it started.
    CancelFlag stop;

    // Whether a run's thread is still going, for the lab's end to wait on.
    std::mutex run_mu;
    std::condition_variable run_ended;
    bool running = false;
};

// The per-user local data root / "VezivOvezi" / "VadeUpdates"; none when no
// absolute root can be formed, and then there is no lab.
std::optional<std::filesystem::path> production_update_dir();

// The progress callback of the update library over the lab's record: each
// report replaces the record; a poisoned record drops it.
ProgressCallback record_update_progress(std::shared_ptr<LabState> lab);

// Starts one update run on a thread of its own; nothing waits for it.
using WorkerLauncher = std::function<void(std::shared_ptr<LabState>)>;

// At most one run per process: a call while a run is going (or after one
// that succeeded) does nothing. The progress is back at "checking" before
// the run starts. Fails only on a poisoned progress record.
std::expected<void, std::string> update_start(const std::shared_ptr<LabState>& lab, const WorkerLauncher& launch);

// Marks a run's thread as going, then as ended (its last act).
void mark_run_going(LabState& lab);
void mark_run_ended(LabState& lab);

// Raises `stop` and waits up to `bound` for a run still going to end; true
// when none is going any more.
bool stop_update_run(LabState& lab, std::chrono::milliseconds bound);

// A copy of the latest progress.
std::expected<UpdateProgress, std::string> update_status(LabState& lab);

} // namespace vade::update
