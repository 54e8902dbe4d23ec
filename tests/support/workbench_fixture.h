// A Workbench over in-process fakes, for tests that drive the whole road: a
// private application folder, the fake shell, a sign-in gate the test
// steers, the task pools, an empty WorkspaceState and a runtime unpack that
// only counts its calls. A test fixture derives from it (after
// ::testing::Test) and uses the members by name.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/task_pool.h"
#include "platform/dirs.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "support/scripted_gate.h"
#include "tools/runtime_bundle.h"
#include "workspace/road.h"
#include "workspace/workspace_state.h"

namespace vade::testing {

inline constexpr const char* bench_technician = "tec-1";

template <class Gate = ScriptedGate>
struct WorkbenchFixture {
    using UnpackStep = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;

    WorkbenchFixture() : WorkbenchFixture(std::make_shared<Gate>(bench_technician)) {}
    explicit WorkbenchFixture(std::shared_ptr<Gate> g) : gate(std::move(g)) {}

    // The request as the page's main webview sends it.
    // Text the road wrote already is read back, so tests compare values.
    std::expected<json, std::string> handle(const json& request, const Caller& caller = Caller{"main", "main"}) {
        return as_value(bench.handle(request, caller));
    }

    // A road answer as a value, whichever form the road wrote it in.
    template <typename Answer>
    static std::expected<json, std::string> as_value(Answer answer) {
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (auto* raw = std::get_if<RawJson>(&*answer)) return parse_json(raw->text).value_or(json("unreadable text"));
        return std::get<json>(std::move(*answer));
    }

    // A restore of `serial` in the restore slot, in `phase`, with no thread.
    void put_restore(const std::string& serial, const std::string& phase) {
        auto job = std::make_shared<RestoreJob>(bench_technician);
        (void)job->state->with([&](RestoreState& s) {
            s.target = serial;
            s.phase = phase;
        });
        (void)state.restore_slot.replace(job);
    }

    ScopedLocalAppData local;
    FakeShell shell;
    std::shared_ptr<Gate> gate;
    TaskPools pools;
    WorkspaceState state;
    std::atomic<int> unpacks{0};
    // What an unpack does; a test may replace it before the first request.
    UnpackStep unpack_step = [](const std::filesystem::path& data) -> std::expected<std::filesystem::path, std::string> {
        return data / "native-tools" / "digest";
    };
    RuntimeUnpacker runtime{[this](const std::filesystem::path& data) {
        ++unpacks;
        return unpack_step(data);
    }};
    Workbench bench{shell, gate, state, pools, runtime, [] { return app_data_dir(); }};
};

} // namespace vade::testing
