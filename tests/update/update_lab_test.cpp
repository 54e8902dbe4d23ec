/*
 * Tests the shared lab state that gates update runs. update_start launches a worker through the
 * given launcher only while no run is marked started. update_status reads the progress record and
 * record_update_progress writes into it. A Launches counter takes the worker's place, so launches
 * are counted without threads. Further cases cover the record becoming unreadable after a holder
 * throws, and how production_update_dir picks its base folder from environment variables.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/scoped_local_app_data.h"
#include "update/update_lab.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;

// Counts how often update_start invokes a launcher; the returned lambda captures this, so a
// Launches must outlive every call of its launchers.
struct Launches {
    int count = 0;
    WorkerLauncher launcher() {
        return [this](std::shared_ptr<LabState>) { ++count; };
    }
};

// Throws while the lock taken from lab.progress is held and swallows the exception, so the guard
// is released during unwinding; the test below then expects every command to answer "update
// unavailable".
void poison(LabState& lab) {
    try {
        auto held = lab.progress.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(UpdateLab, StatusBeforeAnyStartIsCheckingInItsMemberOrder) {
    LabState lab("/u");
    auto status = update_status(lab);
    ASSERT_TRUE(status);
    // The exact string pins the key order phase, downloaded, total, so progress_to_json must emit
    // members in that order.
    EXPECT_EQ(dump_json(progress_to_json(*status)), R"({"phase":"checking","downloaded":0,"total":0})");
}

TEST(UpdateLab, OneRunAtATimeAndANewOneOnlyAfterAFailure) {
    auto lab = std::make_shared<LabState>("/u");
    Launches launches;
    EXPECT_TRUE(update_start(lab, launches.launcher()));
    // The second start still reports success but launches nothing, because started is already set;
    // the count below stays at 1.
    EXPECT_TRUE(update_start(lab, launches.launcher()));
    EXPECT_EQ(launches.count, 1);

    // The run reports, then fails the way the worker ends a failed run.
    record_update_progress(lab)("downloading", 10, 100);
    EXPECT_EQ(update_status(*lab).value(), (UpdateProgress{"downloading", 10, 100}));
    record_update_progress(lab)("error", 0, 0);
    // Clearing started by hand mirrors the worker ending a failed run; without it the next start
    // would not launch.
    lab->started = false;

    EXPECT_TRUE(update_start(lab, launches.launcher()));
    EXPECT_EQ(launches.count, 2);
    // A fresh start resets the progress to checking with 0 of 0, dropping the earlier error phase.
    EXPECT_EQ(update_status(*lab).value(), (UpdateProgress{"checking", 0, 0}));
}

TEST(UpdateLab, APoisonedProgressRecordMakesTheCommandsUnavailable) {
    auto lab = std::make_shared<LabState>("/u");
    poison(*lab);
    Launches launches;
    EXPECT_EQ(update_start(lab, launches.launcher()), std::unexpected(std::string("update unavailable")));
    EXPECT_EQ(launches.count, 0);
    // started is set even though the launcher was never called and the start returned an error.
    EXPECT_TRUE(lab->started);
    EXPECT_EQ(update_status(*lab).error(), "update unavailable");
    // The test only passes if recording into the unreadable record returns normally.
    record_update_progress(lab)("ready", 0, 0); // dropped, not thrown
}

// LOCALAPPDATA first, then XDG_DATA_HOME, then the home folder; only
// absolute values count.
TEST(UpdateLab, TheUpdateFolderNeedsAnAbsoluteLocalDataFolder) {
    testing::ScopedLocalAppData data;
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // The current values are saved so the process environment can be restored at the end;
    // ScopedLocalAppData handles LOCALAPPDATA.
    auto xdg = saved("XDG_DATA_HOME"), home = saved("HOME");
    EXPECT_EQ(production_update_dir(), data.root() / "VezivOvezi" / "VadeUpdates");
    setenv("XDG_DATA_HOME", "/xdg", 1);
    setenv("HOME", "/home/tecnico", 1);
    // A relative LOCALAPPDATA is skipped, so XDG_DATA_HOME is used next.
    setenv("LOCALAPPDATA", "relative/place", 1);
    EXPECT_EQ(production_update_dir(), std::filesystem::path("/xdg/VezivOvezi/VadeUpdates"));
    // An empty XDG_DATA_HOME is treated like an unset one, falling back to HOME with .local/share
    // appended.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(production_update_dir(), std::filesystem::path("/home/tecnico/.local/share/VezivOvezi/VadeUpdates"));
    xdg ? setenv("XDG_DATA_HOME", xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace vade::update
