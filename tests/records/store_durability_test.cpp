// Saves acknowledged through a kept-open store survive the process being
// killed, and two workbenches on one data folder lose none of each other's.
#include <cstdlib>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "records/records.h"
#include "records/store.h"
#include "support/hang_bound.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

// The saving children are this test program run again: they must run their
// one test whole, not a shard of it, and must not write over this run's report.
class WithoutGtestRunSettings {
public:
    WithoutGtestRunSettings() {
        for (const char* name : names)
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v), unsetenv(name);
    }
    ~WithoutGtestRunSettings() {
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE",
                                            "GTEST_OUTPUT"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

constexpr const char* folder_variable = "VADE_SAVE_LOOP_FOLDER";

StoreReply save_one(StoreKeeper& keeper, const std::filesystem::path& folder, int n) {
    return run_store_request(keeper, folder, [n](Database& db) {
        return record_save(db, RecordInput{RecordKind::uart, std::nullopt, "Leitura " + std::to_string(n), "COM1",
                                           json{{"n", n}}});
    });
}

std::set<std::string> stored_ids(const std::filesystem::path& folder) {
    std::set<std::string> ids;
    auto db = open_workspace_store(folder);
    EXPECT_TRUE(db);
    if (!db) return ids;
    auto st = db->prepare("SELECT id FROM records");
    while (*st->step()) ids.insert(*st->column_text(0));
    return ids;
}

// The child: saves until it is killed, printing each acknowledged id.
TEST(StoreDurability, DISABLED_SavesUntilKilled) {
    const char* folder = std::getenv(folder_variable);
    if (!folder) GTEST_SKIP();
    StoreKeeper keeper;
    for (int n = 0;; ++n) {
        auto saved = save_one(keeper, folder, n);
        if (!saved) {
            std::cout << "failed " << saved.error() << std::endl;
            return;
        }
        std::cout << "saved " << saved->at("id").get<std::string>() << std::endl;
    }
}

std::size_t stored_count(const std::filesystem::path& folder) {
    auto db = Database::open(folder / store_file_name);
    if (!db) return 0;
    auto st = db->prepare("SELECT count(*) FROM records");
    if (!st || !*st->step()) return 0;
    return static_cast<std::size_t>(st->column_int(0).value_or(0));
}

TEST(StoreDurability, TwoProcessesKilledWhileSavingLoseNoAcknowledgedSave) {
    testing::ScopedLocalAppData local;
    const auto folder = local.root() / "ws";
    ASSERT_TRUE(open_workspace_store(folder));
    setenv(folder_variable, folder.c_str(), 1);
    WithoutGtestRunSettings whole_children;
    CancelFlag kill;
    auto run = [kill] {
        CaptureRequest request{
            .program = "/proc/self/exe",
            .args = {"--gtest_filter=StoreDurability.DISABLED_SavesUntilKilled", "--gtest_also_run_disabled_tests"},
            .stdout_cap = 64 << 20,
            .stderr_cap = 1 << 20,
            .timeout = 2 * testing::hang_bound,
            .cancel = kill,
        };
        return capture_process(request);
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    // Killed once both have been saving a while, however slowly a loaded
    // machine started them; the time-out only ends a test that saves nothing.
    const auto deadline = std::chrono::steady_clock::now() + testing::hang_bound;
    while (stored_count(folder) < 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill.raise();
    auto one = first.get();
    auto other = second.get();
    unsetenv(folder_variable);

    const std::set<std::string> stored = stored_ids(folder);
    std::size_t acknowledged = 0;
    for (const auto* outcome : {&one, &other}) {
        ASSERT_TRUE(*outcome);
        EXPECT_EQ((*outcome)->end, RunEnd::cancelled) << "killed while saving";
        std::istringstream lines((*outcome)->out.bytes);
        for (std::string word, id; lines >> word;) {
            ASSERT_NE(word, "failed") << (*outcome)->out.bytes;
            if (word != "saved" || !(lines >> id)) continue;
            ++acknowledged;
            EXPECT_TRUE(stored.contains(id)) << id;
        }
    }
    EXPECT_GT(acknowledged, 20u);
}

TEST(StoreDurability, TwoWorkbenchesOnOneFolderKeepEverySave) {
    testing::ScopedLocalAppData local;
    const auto folder = local.root() / "ws";
    constexpr int saves = 150;
    // Made first: two brand-new stores turning to WAL at once may find each other busy.
    ASSERT_TRUE(open_workspace_store(folder));
    std::vector<std::string> ids[2];
    auto bench = [&](int which) {
        StoreKeeper keeper;   // each workbench keeps its own connections
        for (int n = 0; n < saves; ++n) {
            auto saved = save_one(keeper, folder, n);
            if (!saved) {
                ADD_FAILURE() << saved.error();
                return;
            }
            ids[which].push_back(saved->at("id").get<std::string>());
        }
    };
    std::thread other(bench, 1);
    bench(0);
    other.join();
    const std::set<std::string> stored = stored_ids(folder);
    EXPECT_EQ(stored.size(), 2u * saves);
    for (const auto& list : ids)
        for (const auto& id : list) EXPECT_TRUE(stored.contains(id)) << id;
}

} // namespace
} // namespace vade
