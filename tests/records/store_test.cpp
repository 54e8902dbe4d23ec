#include "records/store.h"

#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "records/next_lock_watch.h"
#include "records/write_lock_gate.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

using testing::ScopedLocalAppData;

std::string scalar(Database& db, const char* sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    if (auto i = st->column_int(0)) return std::to_string(*i);
    return st->column_text(0).value_or("?");
}

class StoreTest : public ::testing::Test {
protected:
    ScopedLocalAppData data;
    std::filesystem::path folder(std::string_view user = "user-42") { return *technician_workspace_dir(user); }
};

TEST_F(StoreTest, EachTechnicianHasAFolderNamedByTheDigestOfTheirId) {
    const auto base = data.root() / "com.vezivovezi.vade" / "workspaces";
    EXPECT_EQ(folder("user-42"), base / "6d894aa3ee802549d7f340e7c1cf0d1c1cb14cd84f768d92ffaa6785337c4997" / "rust");
    // The id's UTF-8 bytes are digested as they are.
    EXPECT_EQ(folder("técnico@oficina"),
              base / "f7126f19e84d100ea728a60a251d31517a74a2ec2167764beb4501cbc314b8e4" / "rust");
}

TEST_F(StoreTest, FirstOpenCreatesEverythingAndASecondChangesNothing) {
    ASSERT_FALSE(std::filesystem::exists(folder()));
    {
        auto db = open_workspace_store(folder());
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
        EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout"), "5000");
        auto insert = db->prepare("INSERT INTO preferences(id,value) VALUES(1,?1)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind(1, std::string_view("{}")));
        ASSERT_TRUE(insert->run());
    }
    EXPECT_TRUE(std::filesystem::exists(folder() / "workspace.sqlite"));

    auto again = open_workspace_store(folder());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(scalar(*again, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*again, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(*again, "SELECT value FROM preferences WHERE id=1"), "{}");

    std::set<std::string> objects;
    auto names = again->prepare("SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
    while (*names->step()) objects.insert(*names->column_text(0));
    EXPECT_EQ(objects, (std::set<std::string>{
                           "table preferences", "table records", "index records_kind", "index records_target",
                           "index repair_order_number", "table repair_reports", "index reports_by_repair",
                           "index sqlite_autoindex_records_1", "index sqlite_autoindex_repair_reports_1",
                           "view workbench_records"}));
}

// The first requests on a fresh data folder open the technician's store
// together, each making it or finding it made; none may fail for the others.
TEST_F(StoreTest, FirstOpensAtOnceAllSucceed) {
    constexpr int opens = 4;
    for (int round = 0; round < 20; ++round) {
        const auto fresh = folder("first-" + std::to_string(round));
        std::latch start(opens);
        std::vector<std::optional<std::expected<Database, std::string>>> opened(opens);
        {
            std::vector<std::jthread> openers;
            for (auto& o : opened)
                openers.emplace_back([&] {
                    start.arrive_and_wait();
                    o = open_workspace_store(fresh);
                });
        }
        for (const auto& o : opened) ASSERT_TRUE(*o) << "round " << round << ": " << o->error();
    }
}

// Two first opens of one fresh store put in the order that breaks them when
// nothing keeps them apart: the first has read the empty file and is about
// to take its write lock to switch the journal when the second begins. Kept
// apart, the second waits for the first's schema, seen as it asks for a
// lock the first holds, and finds it made; else both have read the empty
// file, and whichever asks second for the write lock fails at once, busy
// time-out or not.
TEST_F(StoreTest, ASecondFirstOpenWaitsForTheFirstsSchema) {
    const auto fresh = folder();
    testing::WriteLockGate gate(fresh / store_file_name);
    testing::NextLockWatch watch;
    std::optional<std::expected<Database, std::string>> first, second;
    std::optional<bool> found_held;
    {
        std::jthread opening_first([&] { first = open_workspace_store(fresh); });
        ASSERT_TRUE(gate.wait_held());
        std::jthread opening_second([&] {
            second = open_workspace_store(fresh, [&] { watch.arm(); });
            // Back without having asked for a lock: it never waited.
            watch.report(false);
        });
        // The first is let go only once the second is at its lock or past it.
        found_held = watch.found_held();
        gate.release();
    }
    ASSERT_TRUE(found_held);
    EXPECT_TRUE(*found_held) << "the second open went on while the first was applying the schema";
    EXPECT_FALSE(gate.outwaited()) << "the second open neither waited for the first nor asked for the write lock";
    ASSERT_TRUE(*first) << first->error();
    ASSERT_TRUE(*second) << second->error();
    EXPECT_EQ(scalar(**second, "PRAGMA journal_mode"), "wal");
}

TEST_F(StoreTest, TheSchemaHoldsItsRules) {
    auto db = open_workspace_store(folder());
    ASSERT_TRUE(db);
    auto add = [&](const char* id, const char* kind, const char* data) {
        auto st = db->prepare("INSERT INTO records(id,kind,title,target,created_at,updated_at,data) "
                              "VALUES(?1,?2,'t','x',1,1,?3)");
        (void)st->bind(1, std::string_view(id));
        (void)st->bind(2, std::string_view(kind));
        (void)st->bind(3, std::string_view(data));
        return st->run();
    };
    ASSERT_TRUE(add("r1", "repair", R"({"schema":"service-order-v1","orderNumber":"OS-1","customer":"Ana"})"));
    ASSERT_TRUE(add("a1", "android", "{}"));
    // Order numbers are unique without regard to letter case.
    EXPECT_FALSE(add("r2", "repair", R"({"schema":"service-order-v1","orderNumber":"os-1"})"));
    ASSERT_TRUE(db->exec("INSERT INTO repair_reports(report_id,repair_id) VALUES('a1','r1');"));

    auto view = db->prepare("SELECT order_id,customer_name,order_number FROM workbench_records WHERE id=?1");
    (void)view->bind(1, std::string_view("a1"));
    ASSERT_TRUE(*view->step());
    EXPECT_EQ(*view->column_optional_text(0), "r1");
    EXPECT_EQ(*view->column_text(1), "Ana");
    EXPECT_EQ(*view->column_text(2), "OS-1");

    // Foreign keys are on for the connection: deleting the order removes the link.
    ASSERT_TRUE(db->exec("DELETE FROM records WHERE id='r1';"));
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM repair_reports"), "0");
    // Only one preferences row can exist.
    EXPECT_FALSE(db->exec("INSERT INTO preferences(id,value) VALUES(2,'{}');"));
}

// The usual umask would leave customer data readable by every account.
TEST_F(StoreTest, EverythingTheStoreMakesIsThisUsersAloneWhateverTheUmask) {
    const mode_t old_mask = ::umask(022);
    {
        auto db = open_workspace_store(folder());
        ASSERT_TRUE(db) << db.error();
        auto insert = db->prepare("INSERT INTO preferences(id,value) VALUES(1,'{}')");
        ASSERT_TRUE(insert && insert->run());
        auto mode = [](const std::filesystem::path& p) {
            struct stat st{};
            return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
        };
        const auto root = data.root() / "com.vezivovezi.vade";
        for (const auto& dir : {root, root / "workspaces", folder().parent_path(), folder()})
            EXPECT_EQ(mode(dir), 0700u) << dir;
        for (const char* name : {"workspace.sqlite", "workspace.sqlite-wal", "workspace.sqlite-shm"})
            EXPECT_EQ(mode(folder() / name), 0600u) << name;
    }
    ::umask(old_mask);
}

TEST_F(StoreTest, AFolderOrFileThatIsNotUsableAnswersTheStoreSentence) {
    // Something that is a file where the folder should be.
    auto blocked = data.root() / "blocked";
    std::ofstream(blocked) << "x";
    auto no_folder = open_workspace_store(blocked / "rust");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Não foi possível acessar os dados desta bancada.");

    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "workspace.sqlite") << std::string(4096, 'z');
    auto not_db = open_workspace_store(folder());
    ASSERT_FALSE(not_db);
    EXPECT_EQ(not_db.error(), "Não foi possível acessar os dados desta bancada.");
}

TEST_F(StoreTest, ColumnsAreReadWithTheirTypeChecked) {
    auto db = open_workspace_store(folder());
    ASSERT_TRUE(db);
    auto st = db->prepare("SELECT 7, 'seven', NULL, 7.5");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->column_int(0), 7);
    EXPECT_FALSE(st->column_text(0));
    EXPECT_EQ(*st->column_text(1), "seven");
    EXPECT_FALSE(st->column_int(1));
    EXPECT_FALSE(st->column_text(2));
    EXPECT_EQ(*st->column_optional_text(2), std::nullopt);
    EXPECT_FALSE(st->column_int(3));
    EXPECT_FALSE(*st->step());
}

TEST_F(StoreTest, ATransactionNotCommittedIsRolledBack) {
    auto db = open_workspace_store(folder());
    ASSERT_TRUE(db);
    {
        auto tx = Transaction::immediate(*db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db->exec("INSERT INTO preferences(id,value) VALUES(1,'lost');"));
    }
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM preferences"), "0");
    {
        auto tx = Transaction::immediate(*db);
        ASSERT_TRUE(db->exec("INSERT INTO preferences(id,value) VALUES(1,'kept');"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(scalar(*db, "SELECT value FROM preferences"), "kept");
}


// A connection is known again by a temporary table, which only it can see.
void mark(Database& db) { ASSERT_TRUE(db.exec("CREATE TEMP TABLE IF NOT EXISTS mark(x);")); }
bool marked(Database& db) { return scalar(db, "SELECT count(*) FROM temp.sqlite_master WHERE name='mark'") == "1"; }

class KeeperTest : public StoreTest {
protected:
    StoreKeeper keeper;

    // Leases a connection, marks it and gives it back.
    void lend_and_mark() {
        auto lease = keeper.lease(folder());
        ASSERT_TRUE(lease) << lease.error();
        mark(**lease);
    }
    bool next_is_marked() {
        auto lease = keeper.lease(folder());
        EXPECT_TRUE(lease) << lease.error();
        return lease && marked(**lease);
    }
};

TEST_F(KeeperTest, AConnectionComesBackAndIsLentAgain) {
    EXPECT_FALSE(keeper.lease_kept(folder()));   // nothing is opened without blocking work
    lend_and_mark();
    {
        auto kept = keeper.lease_kept(folder());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(marked(**kept));
        // Two at once never share: the second is another connection, with the schema's pragmas.
        auto second = keeper.lease(folder());
        ASSERT_TRUE(second);
        EXPECT_FALSE(marked(**second));
        EXPECT_EQ(scalar(**second, "PRAGMA foreign_keys"), "1");
        EXPECT_EQ(scalar(**second, "PRAGMA busy_timeout"), "5000");
    }
    EXPECT_TRUE(next_is_marked());
}

TEST_F(KeeperTest, WhatHappensUnderneathOrAroundIsAFreshOpen) {
    const auto file = folder() / "workspace.sqlite";
    auto drop_store = [&] {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool still_kept;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"the file removed", drop_store, false},
        {"the folder removed", [&] { std::filesystem::remove_all(folder()); }, false},
        {"the file made read-only",
         [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove); },
         false},
        {"the store closed", [&] { keeper.close(); }, false},
        {"another technician's request", [&] { (void)keeper.lease(folder("user-7")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lend_and_mark();
        c.change();
        EXPECT_EQ(next_is_marked(), c.still_kept);
        // A fresh open brings the schema up again where the file is new.
        auto lease = keeper.lease(folder());
        ASSERT_TRUE(lease);
        EXPECT_EQ(scalar(**lease, "SELECT count(*) FROM preferences"), "0");
        EXPECT_EQ(scalar(**lease, "PRAGMA journal_mode"), "wal");
    }
}

TEST_F(KeeperTest, AStoreReplacedByWhatIsNotADatabaseFailsUntilItIsRepaired) {
    lend_and_mark();
    const auto file = folder() / "workspace.sqlite";
    const auto garbage = folder() / "garbage";
    std::ofstream(garbage) << std::string(4096, 'z');
    std::filesystem::rename(garbage, file);
    for (int i = 0; i < 2; ++i) {
        auto lease = keeper.lease(folder());
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), "Não foi possível acessar os dados desta bancada.");
    }
    std::filesystem::remove(file);
    EXPECT_TRUE(keeper.lease(folder()));
}

TEST_F(KeeperTest, AConnectionThatSawTheFileFailIsDroppedButABusyOneIsKept) {
    struct Case {
        const char* name;
        const char* setup;   // run on the lent connection, after the mark
        const char* write;
        bool kept;
    };
    const Case cases[] = {
        {"a full store", "PRAGMA max_page_count=1;", "INSERT INTO preferences(id,value) VALUES(1,zeroblob(100000));",
         false},
        {"a read-only connection", "PRAGMA query_only=1;", "INSERT INTO preferences(id,value) VALUES(1,'{}');", false},
        {"a broken rule", "", "INSERT INTO preferences(id,value) VALUES(2,'{}');", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keeper.close();
        {
            auto lease = keeper.lease(folder());
            ASSERT_TRUE(lease);
            mark(**lease);
            ASSERT_TRUE((*lease)->exec(c.setup));
            EXPECT_FALSE((*lease)->exec(c.write));
            EXPECT_EQ((*lease)->damaged(), !c.kept);
        }
        EXPECT_EQ(next_is_marked(), c.kept);
    }
}

TEST_F(KeeperTest, ALeaseOutstandingAtCloseIsNotTakenBack) {
    {
        auto lease = keeper.lease(folder());
        ASSERT_TRUE(lease);
        mark(**lease);
        keeper.close();
    }
    EXPECT_FALSE(next_is_marked());
}

} // namespace
} // namespace vade
