// Keeping the installed launcher in step with the committed release: the
// check a supervised application runs in the background once its page is
// ready, and the refresh mode of the executable that replaces the launcher.
//
// The launcher cannot be replaced by the process that supervises the
// application, so the work is handed on: the application finds the launcher
// stale, starts its own file in the refresh mode and ends; the launcher,
// seeing its child end, ends too; the refresh process waits for the store to
// come free, files a receipt, puts a verified copy of the committed release
// in the launcher's place and starts it. Diagnostics go to standard error
// and nowhere else.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/process.h"
#include "update/launcher_receipt.h"
#include "update/signed_release.h"
#include "update/startup_handshake.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char refresh_launcher_argument[] = "--refresh-launcher";
// Present (any value): the application does not run the background check.
inline constexpr char defer_refresh_variable[] = "VADE_DEFER_LAUNCHER_REFRESH";

inline constexpr char missing_update_dir_text[] = "missing production update directory";
inline constexpr char not_managed_release_text[] = "not a managed release";
inline constexpr char running_path_mismatch_text[] = "running release path does not match the store";
inline constexpr char receipt_mismatch_text[] = "launcher receipt does not match the committed release";
inline constexpr char launcher_changed_text[] = "installed launcher changed during replacement";

// Each followed by the error's text, as one line on standard error.
inline constexpr char handoff_line_prefix[] = "Vade launcher handoff: ";
inline constexpr char deferred_line_prefix[] = "Vade launcher replacement deferred: ";
inline constexpr char refresh_line_prefix[] = "Vade launcher refresh: ";

// Each step gets this long from the moment its inputs are ready.
inline constexpr std::chrono::seconds refresh_step_deadline{12};
inline constexpr std::chrono::milliseconds launcher_check_poll{100};
inline constexpr std::chrono::milliseconds refresh_retry_wait{150};

// A process to start and let go.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    SpawnOptions options;
};

// The executable with the four handshake variables left out of our
// environment, no input or output, no arguments, our working folder.
ChildCommand child_command_without_handshake(const std::filesystem::path& executable);

// True before the deadline for an error that says a file or lock is still
// held by a process about to end, so the step is worth trying again.
bool is_retryable_lock_error(const UpdateError& error, Clock::time_point deadline, const Clock& clock);

// Starts the command without waiting for it.
using ProcessStarter = std::function<UpdateResult<void>(const ChildCommand&)>;

// Everything the two steps take from the machine; the product's come from
// built_in(), tests put their own.
struct LauncherRefreshSettings {
    std::optional<std::filesystem::path> update_dir;              // none: no update folder could be formed
    std::shared_ptr<const InstallLocationSource> install_location; // null: the file in the update folder
    std::optional<std::filesystem::path> running;                  // none: this process's own file
    std::string trust_key_text;
    ReleasePolicy policy = ReleasePolicy::built_in();
    Environment environment;                                       // for VADE_UPDATE_ROOT
    const Clock* clock = nullptr;                                  // the system's when null
    Sleeper* sleeper = nullptr;
    std::function<UpdateResult<std::string>()> nonce;              // random_hex_nonce when empty
    ProcessStarter start;                                          // a detached start when empty
    std::function<void(std::string_view line)> report;             // standard error when empty; no line feed given

    static LauncherRefreshSettings built_in();
};

// The refresh mode on the calling thread; it never fails, it reports.
void run_launcher_refresh(const LauncherRefreshSettings& settings);

// The background check on the calling thread. A stale launcher is handed
// to the refresh mode, and then `exit_application(0)`; the application
// otherwise keeps running.
void run_launcher_check(const LauncherRefreshSettings& settings, const std::function<void(int)>& exit_application);

// Whether a desktop_ready whose line went out starts the check: only in a
// supervised application (it holds a handshake), and never while
// VADE_DEFER_LAUNCHER_REFRESH is present, whatever its value.
bool launcher_check_due(UpdateHealth& health, const Environment& env);

// The "--refresh-launcher" mode: replaces the installed launcher from the
// committed release and starts a successor. Diagnostics go to standard
// error; the caller then ends the process with 0 whatever happened.
void run_launcher_refresh_mode();

// Once per process, from desktop_ready: when the installed launcher is stale,
// starts the refresh mode and asks the application to exit with 0 through
// `exit_application`. Returns at once; the work runs on its own thread.
void refresh_launcher_in_background(std::function<void(int)> exit_application);

} // namespace vade::update
