#include "records/store.h"

#include <mutex>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include "base/sha256.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/file_identity.h"

namespace vade {
namespace {

constexpr int busy_timeout_ms = 5000;

// No schema version and no migrations: an object that exists, whatever its
// definition, stays as it is.
constexpr const char* schema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS preferences(
  id INTEGER PRIMARY KEY CHECK(id=1),
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS records(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  target TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS records_kind ON records(kind,updated_at DESC);
CREATE INDEX IF NOT EXISTS records_target ON records(kind,target);
CREATE UNIQUE INDEX IF NOT EXISTS repair_order_number ON records(json_extract(data,'$.orderNumber') COLLATE NOCASE)
WHERE kind='repair' AND json_extract(data,'$.schema')='service-order-v1';
CREATE TABLE IF NOT EXISTS repair_reports(
  report_id TEXT PRIMARY KEY REFERENCES records(id) ON DELETE CASCADE,
  repair_id TEXT NOT NULL REFERENCES records(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS reports_by_repair ON repair_reports(repair_id);
CREATE VIEW IF NOT EXISTS workbench_records AS
SELECT r.*,r.rowid AS sequence,p.id AS order_id,
COALESCE(CAST(json_extract(p.data,'$.customer') AS TEXT),'') AS customer_name,
COALESCE(CAST(json_extract(p.data,'$.orderNumber') AS TEXT),'') AS order_number
FROM records r LEFT JOIN repair_reports l ON l.report_id=r.id
LEFT JOIN records p ON p.id=CASE WHEN r.kind='repair' THEN r.id ELSE l.repair_id END;
)sql";

// What a connection needs of its own when the schema is already in the file.
constexpr const char* connection_pragmas = "PRAGMA foreign_keys=ON;";

std::expected<Database, std::string> open_connection(const std::filesystem::path& workspace_folder) {
    auto db = Database::open(workspace_folder / store_file_name);
    if (!db) return std::unexpected(store_error(db.error()));
    if (auto r = db->busy_timeout(busy_timeout_ms); !r) return std::unexpected(store_error(r.error()));
    if (auto r = db->exec(connection_pragmas); !r) return std::unexpected(store_error(r.error()));
    return std::move(*db);
}

} // namespace

struct StoreKeeper::Kept {
    std::mutex mutex;
    std::filesystem::path folder;           // whose store is kept
    std::optional<FileIdentity> identity;   // the file as the schema's open found it; none until then
    std::vector<Database> idle;
    std::uint64_t generation = 0;           // moves on at every close: older leases are not taken back
};

namespace {

// Under the keeper's lock: everything kept is let go. The caller closes what
// this returns after the lock, since a last close checkpoints the file.
std::vector<Database> forget(StoreKeeper::Kept& kept) {
    ++kept.generation;
    kept.identity.reset();
    return std::exchange(kept.idle, {});
}

} // namespace

StoreKeeper::StoreKeeper() : kept_(std::make_shared<Kept>()) {}

StoreKeeper::~StoreKeeper() { close(); }

void StoreKeeper::close() {
    std::vector<Database> closing;
    std::lock_guard lock(kept_->mutex);
    closing = forget(*kept_);
}

std::optional<StoreKeeper::Lease> StoreKeeper::lease_kept(const std::filesystem::path& workspace_folder) {
    const auto now = file_identity(workspace_folder, store_file_name);
    bool replaced = false;
    // Runs last, once the old connections are closed: they cannot checkpoint
    // a file that was moved away, so its log would be read as the new file's.
    struct DropStaleLog {
        const bool& replaced;
        const std::filesystem::path& folder;
        ~DropStaleLog() {
            if (!replaced) return;
            std::error_code ec;
            for (const char* suffix : {"-wal", "-shm"})
                std::filesystem::remove(folder / (std::string(store_file_name) + suffix), ec);
        }
    } drop_stale_log{replaced, workspace_folder};
    std::vector<Database> closing;
    std::lock_guard lock(kept_->mutex);
    Kept& k = *kept_;
    if (k.folder != workspace_folder) {
        // Another technician's request: the previous store is closed.
        closing = forget(k);
        k.folder = workspace_folder;
        return std::nullopt;
    }
    if (!k.identity) return std::nullopt;
    if (now != k.identity) {
        replaced = now && (now->device != k.identity->device || now->inode != k.identity->inode);
        closing = forget(k);
        return std::nullopt;
    }
    if (k.idle.empty()) return std::nullopt;
    Database db = std::move(k.idle.back());
    k.idle.pop_back();
    return Lease(kept_, std::move(db), k.generation);
}

std::expected<StoreKeeper::Lease, std::string> StoreKeeper::lease(const std::filesystem::path& workspace_folder) {
    if (auto kept = lease_kept(workspace_folder)) return std::move(*kept);

    std::optional<FileIdentity> schema_file;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(kept_->mutex);
        schema_file = kept_->identity;
        generation = kept_->generation;
    }
    auto db = schema_file ? open_connection(workspace_folder) : open_workspace_store(workspace_folder);
    if (!db) return std::unexpected(std::move(db.error()));
    const auto opened = file_identity(workspace_folder, store_file_name);
    if (schema_file && opened != schema_file) {
        // Replaced since it was checked: this file may not hold the schema yet.
        db = open_workspace_store(workspace_folder);
        if (!db) return std::unexpected(std::move(db.error()));
    }
    {
        std::lock_guard lock(kept_->mutex);
        if (kept_->generation == generation && kept_->folder == workspace_folder && !kept_->identity)
            kept_->identity = opened;
    }
    return Lease(kept_, std::move(*db), generation);
}

StoreKeeper::Lease::~Lease() {
    if (!keeper_ || !db_.handle()) return;
    // A connection left inside a transaction, or one that saw the file fail, is not lent again.
    if (db_.damaged() || !sqlite3_get_autocommit(db_.handle())) return;
    std::lock_guard lock(keeper_->mutex);
    if (generation_ != keeper_->generation || keeper_->idle.size() >= max_idle) return;
    keeper_->idle.push_back(std::move(db_));
}

std::filesystem::path workspace_dir(const std::filesystem::path& data_dir, std::string_view user_id) {
    return data_dir / workspaces_folder / sha256_hex(user_id) / workspace_leaf;
}

std::expected<std::filesystem::path, std::string> technician_workspace_dir(std::string_view user_id) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(std::string(data_folder_unavailable));
    return workspace_dir(*data, user_id);
}

std::expected<Database, std::string> open_workspace_store(const std::filesystem::path& workspace_folder,
                                                          const std::function<void()>& waiting) {
    // Customer data: this user's alone, whatever the umask. SQLite gives the
    // -wal and -shm files the store's own mode, so the store is made first.
    if (!make_private_folder(workspace_folder)) return std::unexpected(std::string(store_failure));
    if (!create_private_file(workspace_folder / store_file_name)) return std::unexpected(std::string(store_failure));

    // Turning a new store's journal into a write-ahead log needs the file to
    // itself, and fails at once, busy time-out or not, while another
    // connection is opening it too (the first requests on a fresh data
    // folder arrive together): this process applies the schema one open at a time.
    static std::mutex schema_mutex;
    std::unique_lock applying(schema_mutex, std::try_to_lock);
    if (!applying.owns_lock()) {
        if (waiting) waiting();
        applying.lock();
    }
    auto db = Database::open(workspace_folder / store_file_name);
    if (!db) return std::unexpected(store_error(db.error()));
    if (auto r = db->busy_timeout(busy_timeout_ms); !r) return std::unexpected(store_error(r.error()));
    if (auto r = db->exec(schema); !r) return std::unexpected(store_error(r.error()));
    return std::move(*db);
}

} // namespace vade
