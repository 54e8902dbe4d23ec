// The body of every workspace_request: decoding, the sign-in gate, busy keys,
// the restore interlock, the settings load, the runtime unpack, the job
// context, session re-checks around blocking work and confirmations, the
// operation's arm, and the release of the busy key on every path.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"
#include "base/task_pool.h"
#include "platform/shell.h"
#include "tools/platform_tools_installer.h"
#include "tools/runtime_bundle.h"
#include "workspace/arms.h"
#include "workspace/job_context.h"
#include "workspace/request.h"
#include "workspace/session_gate.h"
#include "workspace/settings.h"
#include "workspace/settings_store.h"
#include "workspace/workspace_state.h"

namespace vade {

inline constexpr std::string_view session_ended = "A sessão foi encerrada durante a operação.";
inline constexpr std::string_view job_failed = "Falha ao executar a operação.";
// Operations whose arm this build does not carry yet answer this instead of pretending to work.

// Where the call came from: the page's window and webview, by label.
struct Caller {
    std::string window;
    std::string webview;
};

// The session check itself, for work that outlives its request (the battery
// monitor's rounds) and so holds no Workbench.
std::expected<void, std::string> recheck_session(const JobContext& job);

class Workbench {
public:
    using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;

    // `platform_tools` is the build's pinned package; only tests pass another.
    Workbench(Shell& app, std::shared_ptr<SessionGate> auth, WorkspaceState& state, TaskPools& pools,
              RuntimeUnpacker& runtime, DataDir data_dir,
              PlatformToolsSource platform_tools = PlatformToolsSource::product());

    // The command's entry: the `request` member of the call's argument. A
    // request that cannot be read is refused with the command layer's prefix
    // and the decoder's message; nothing runs for it.
    RoadAnswer handle(const json& request, const Caller& caller);

    // The road for a decoded request.
    RoadAnswer handle(const Request& request, const Caller& caller);

    // Passes only while the operation's flag is down and the same technician
    // is signed in and ready.
    std::expected<void, std::string> recheck_session(const JobContext& job);

    // The one way an arm runs blocking work: re-check, the task on the
    // blocking pool, then (for a value) another re-check. The task's own
    // sentence is answered unchanged; an abnormal end is job_failed. The task
    // answers std::expected<json or RawJson, std::string>.
    template <class F>
    auto run_job(const JobContext& job, F&& body) -> std::invoke_result_t<std::decay_t<F>&, JobContext&>;

    // The same on the request's own thread, for short reads from a kept
    // store: no hop to the pool, the same re-checks and the same job_failed.
    template <class F>
    auto run_here(const JobContext& job, F&& body) -> std::invoke_result_t<std::decay_t<F>&, JobContext&>;

    // Asks the technician in a native dialog; nothing on "Continuar" while the
    // session is still valid, else one sentence.
    std::expected<void, std::string> confirm_dialog(std::string text, const JobContext& job, std::string title);

    WorkspaceState& state() { return state_; }
    TaskPools& pools() { return pools_; }
    const PlatformToolsSource& platform_tools() const { return platform_tools_; }

private:
    // What the settings step hands on: the application's folder, the
    // technician's folder and the settings stored there.
    struct Loaded {
        std::filesystem::path data_dir;
        std::filesystem::path workspace;
        Settings settings;
    };

    // The steps of a request, in the order handle takes them.
    std::expected<std::string, std::string> pass_gate();
    std::expected<void, std::string> check_restore(const Request& request, const std::string& key);
    std::expected<Loaded, std::string> load_request_settings(const std::string& owner);
    std::expected<std::filesystem::path, std::string> prepare_runtime(const std::filesystem::path& data_dir,
                                                                      const CancelFlag& cancel);
    JobContext job_context(std::string owner, Loaded loaded, std::filesystem::path runtime_dir, CancelFlag cancel);
    RoadAnswer dispatch(const Request& request, const JobContext& job, const Caller& caller);
    RoadAnswer final_recheck(const Request& request, const JobContext& job, RoadAnswer result);
    // workspace_dir, remembered for the last data folder and technician.
    std::filesystem::path workspace_of(const std::filesystem::path& data_dir, const std::string& owner);

    Shell& app_;
    std::shared_ptr<SessionGate> auth_;
    WorkspaceState& state_;
    TaskPools& pools_;
    RuntimeUnpacker& runtime_;
    DataDir data_dir_;
    PlatformToolsSource platform_tools_;
    SettingsReader settings_reader_;
    struct Place {
        std::filesystem::path data_dir;
        std::string owner;
        std::filesystem::path workspace;
    };
    std::mutex place_mu_;
    std::optional<Place> place_;
};

template <class F>
auto Workbench::run_job(const JobContext& job, F&& body) -> std::invoke_result_t<std::decay_t<F>&, JobContext&> {
    using Answer = std::invoke_result_t<std::decay_t<F>&, JobContext&>;
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    auto out = run_blocking(
        pools_.blocking, [copy = job, f = std::forward<F>(body)]() mutable -> Answer { return f(copy); }, job_failed);
    if (!out) return out;
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    return out;
}

template <class F>
auto Workbench::run_here(const JobContext& job, F&& body) -> std::invoke_result_t<std::decay_t<F>&, JobContext&> {
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    std::invoke_result_t<std::decay_t<F>&, JobContext&> out;
    try {
        JobContext copy = job;
        out = body(copy);
    } catch (...) {
        return std::unexpected(std::string(job_failed));
    }
    if (!out) return out;
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    return out;
}

} // namespace vade
