/*
 * Exercises ShellLabHost against a FakeShell, together with the update-lab command bodies.
 * Granting the local application widens a shared Acl for the updater window. Store and
 * running-lock pairs handed to keep end up in the shell state. Hiding the updater window and
 * exiting both act through the shell. The lab commands start a run once and report progress
 * recorded on a shared LabState.
 */
#include <memory>

#include <gtest/gtest.h>

#include "shell/update_lab_host.h"
#include "support/fake_shell.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::TempDir;

// Opens the store at root and fails the test with the store's error text when it cannot.
update::UpdateStore opened(const fs::path& root) {
    auto store = update::open_store(root);
    EXPECT_TRUE(store) << store.error().text;
    return std::move(*store);
}

TEST(UpdateLabHost, TheGrantOpensTheApplicationCommandsToTheUpdaterWindow) {
    FakeShell shell;
    auto acl = std::make_shared<Acl>();
    ShellLabHost host(shell, acl);
    // Before the grant the updater window may not call workspace_request; after it, such calls
    // pass only when the last argument is true.
    EXPECT_FALSE(acl->allowed("workspace_request", "updater", true));
    ASSERT_TRUE(host.grant_local_application());
    EXPECT_TRUE(acl->allowed("workspace_request", "updater", true));
    EXPECT_TRUE(acl->allowed("android_read", "updater", true));
    EXPECT_FALSE(acl->allowed("workspace_request", "updater", false));
}

TEST(UpdateLabHost, TheFirstKeptStoreStaysLockedAndASecondIsReleased) {
    TempDir dir;
    FakeShell shell;
    ShellLabHost host(shell, std::make_shared<Acl>());
    fs::path first = dir.path() / "first", second = dir.path() / "second";
    for (const fs::path& root : {first, second}) {
        update::UpdateStore store = opened(root);
        // Each store is locked with its own running lock, and keep then takes both by move.
        auto running = update::lock_file_exclusive_for_update(store.root / update::running_lock_name);
        ASSERT_TRUE(running);
        host.keep(std::move(store), std::move(*running));
    }
    // The first store's lock is still held, so reopening it fails; the second pair was let go, so
    // its store opens again.
    EXPECT_FALSE(update::open_store(first));
    EXPECT_TRUE(update::open_store(second));
    ASSERT_TRUE(shell.state().get<KeptUpdateLocks>());
    // KeptUpdateLocks in the shell state holds the first store, recorded by its canonical root.
    EXPECT_EQ(shell.state().get<KeptUpdateLocks>()->store.root, fs::canonical(first));
}

TEST(UpdateLabHost, TheSupervisedTailHidesTheWindowAndEndsTheProcess) {
    FakeShell shell;
    ShellLabHost host(shell, std::make_shared<Acl>());
    host.hide_updater_window(); // no window yet: ignored
    ASSERT_TRUE(shell.create_window(WindowConfig{.label = "updater"}));
    host.hide_updater_window();
    EXPECT_FALSE(shell.window_config("updater")->visible);
    host.exit_application(0);
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST(UpdateLabHost, TheLabCommandsStartOneRunAndReportItsProgress) {
    auto lab = std::make_shared<update::LabState>("/u");
    int runs = 0;
    CommandBodies bodies;
    // The runner handed to add_update_lab_commands only counts how often a run is started.
    add_update_lab_commands(bodies, lab, [&](std::shared_ptr<update::LabState>) { ++runs; });
    EXPECT_EQ(std::get<json>(bodies.update_start().value()), json(nullptr));
    EXPECT_EQ(std::get<json>(bodies.update_start().value()), json(nullptr));
    // Both update_start calls answer null, but only one run begins.
    EXPECT_EQ(runs, 1);
    // record_update_progress returns a recorder bound to lab; update_status reads the phase and
    // both counts back in this key order.
    update::record_update_progress(lab)("downloading", 5, 9);
    EXPECT_EQ(dump_json(std::get<ordered_json>(bodies.update_status().value())),
              R"({"phase":"downloading","downloaded":5,"total":9})");
}

} // namespace
} // namespace vade
