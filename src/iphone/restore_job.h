// A firmware restore: `idevicerestore` writes the selected IPSW to one phone
// while a monitor thread follows its two output streams, derives a progress
// percentage, keeps the last 300 lines and reports each change in a
// `workspace-restore` event. The job is shared between its slot and the
// operations working on it; the last release stops it and waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_session.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/slot.h"
#include "base/target.h"
#include "iphone/ipsw_selection.h"
#include "iphone/restore_target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::string_view restore_phase_running = "running";
// In the technician's workspace folder: one cache per run beneath it.
inline constexpr std::string_view restore_cache_folders = "restore-cache";
inline constexpr std::string_view restore_event_name = "workspace-restore";

inline constexpr std::size_t restore_lines_kept = 300;
inline constexpr std::size_t restore_line_chars = 2000;

inline constexpr std::string_view restore_target_moved = "O iPhone mudou após a confirmação.";
inline constexpr std::string_view restore_ipsw_changed = "O arquivo IPSW mudou. Selecione o firmware novamente.";
inline constexpr std::string_view restore_tool_missing = "idevicerestore não encontrado.";
inline constexpr std::string_view restore_cache_failed = "Não foi possível preparar os arquivos da restauração.";
inline constexpr std::string_view restore_start_failed = "Não foi possível iniciar a restauração.";
inline constexpr std::string_view restore_output_unavailable = "Saída da restauração indisponível.";

struct RestoreState {
    std::string owner;
    std::string session_id;
    std::string target;                    // the restored iPhone's serial
    std::string phase;                     // "running", then "completed", "cancelled" or "failed"
    std::vector<std::string> lines;        // the last 300, oldest first
    std::string message;
    std::optional<std::uint8_t> percent;   // 0 to 100
};

using RestoreJob = BackgroundSession<Guarded<RestoreState>>;

// The event's payload: members in the order the page reads them.
ordered_json restore_event_json(const RestoreState& state);
// The reply of restore_start and restore_state: members in byte order.
json restore_state_json(const RestoreState& state);

// The progress a line shows: the last word before its first '%', read as a
// decimal number from 0 to 100 and rounded half away from zero.
std::optional<std::uint8_t> line_percent(std::string_view line);

// Takes one output line into the state: its first 2,000 characters, the
// percent they show, and the last 300 lines.
void apply_restore_line(RestoreState& state, std::string_view line);

// The tool's arguments, in their order.
std::vector<std::string> restore_arguments(std::string_view ecid, const std::filesystem::path& cache, bool erase,
                                           const std::filesystem::path& ipsw);

using RestoreEventSink = std::function<void(const RestoreState&)>;

// What a restore needs from outside; tests shorten the times.
struct RestoreSetup {
    Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds poll{50};
    std::chrono::seconds longest{3600};
    std::chrono::milliseconds reader_grace{5000};
};

RestoreSetup default_restore_setup();

struct RestoreRequest {
    std::string owner;
    std::filesystem::path workspace_dir;            // the technician's folder, where the cache goes
    Target target;
    RestoreTarget confirmed;                        // read before the confirmation
    std::shared_ptr<const IpswSelection> selection;
    bool erase = false;
    std::optional<std::filesystem::path> tool;      // idevicerestore; nothing when not found
};

// Checks the phone and the file once more, makes the cache folder and starts
// the tool and its monitor. No event is sent at the start.
std::expected<std::shared_ptr<RestoreJob>, std::string> restore_start(const RestoreSetup& setup,
                                                                      const OutsideTools& tools,
                                                                      RestoreRequest request, RestoreEventSink sink);

// Raises the job's cancel flag and returns once the final phase has been set
// and sent and the cache folder removed.
void stop_restore(RestoreJob& job);

} // namespace vade
