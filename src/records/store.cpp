#include "records/store.h"

#include <system_error>

#include "base/sha256.h"
#include "platform/dirs.h"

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

} // namespace

std::filesystem::path workspace_dir(const std::filesystem::path& data_dir, std::string_view user_id) {
    return data_dir / "workspaces" / sha256_hex(user_id) / "rust";
}

std::expected<std::filesystem::path, std::string> technician_workspace_dir(std::string_view user_id) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(std::string(data_folder_unavailable));
    return workspace_dir(*data, user_id);
}

std::expected<Database, std::string> open_workspace_store(const std::filesystem::path& workspace_folder) {
    std::error_code ec;
    std::filesystem::create_directories(workspace_folder, ec);
    if (ec || !std::filesystem::is_directory(workspace_folder, ec))
        return std::unexpected(std::string(store_failure));

    auto db = Database::open(workspace_folder / store_file_name);
    if (!db) return std::unexpected(store_error(db.error()));
    if (auto r = db->busy_timeout(busy_timeout_ms); !r) return std::unexpected(store_error(r.error()));
    if (auto r = db->exec(schema); !r) return std::unexpected(store_error(r.error()));
    return std::move(*db);
}

} // namespace vade
