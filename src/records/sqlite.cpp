/*
 * Wraps the SQLite C API. Database owns the connection, an int fault cell and a list of kept
 * statements; Statement and Transaction work against it. Every failure passes through failure(),
 * which records the first code that marks the file unusable in the cell shared by the connection
 * and its statements. That way damaged() also sees faults that statements hit. Statements are
 * finalized before the connection closes, which is why kept_ is cleared first in the destructor
 * and in move assignment.
 */
#include "records/sqlite.h"

#include <climits>
#include <sqlite3.h>
#include <utility>

namespace vade {
namespace {

bool damages_the_store(int code) {
    // Masking keeps only the primary code, so an extended code such as SQLITE_IOERR_WRITE counts
    // as SQLITE_IOERR.
    switch (code & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return true;
    default:
        return false;
    }
}

void note(const std::shared_ptr<int>& fault, int code) {
    // Only the first damaging code is kept; later ones leave it unchanged. A moved-from owner has
    // a null cell and records nothing.
    if (fault && *fault == 0 && damages_the_store(code)) *fault = code;
}

} // namespace

DbError Statement::failure(int code) const {
    note(fault_, code);
    return DbError{code};
}

DbError Database::failure(int code) {
    note(fault_, code);
    return DbError{code};
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement being replaced is finalized first; finalizing a null pointer does nothing.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        fault_ = std::move(other.fault_);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::expected<void, DbError> Statement::bind(int index, std::string_view text) {
    // SQLite takes the length as an int, so longer text is refused as SQLITE_TOOBIG instead of
    // being cut by the cast. SQLITE_TRANSIENT makes SQLite copy the text, so the view need not
    // outlive the call.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(failure(SQLITE_TOOBIG));
    int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, DbError> Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<bool, DbError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The code is read from the connection, so a constraint failure keeps its extended detail, for
    // example the unique index case.
    return std::unexpected(failure(sqlite3_extended_errcode(db_)));
}

std::expected<void, DbError> Statement::run() {
    // Steps until done; any rows the statement yields are discarded.
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Reset alone keeps the previous bindings, which a kept statement would otherwise carry into
    // its next run.
    sqlite3_clear_bindings(stmt_);
}

std::expected<std::string_view, DbError> Statement::column_view(int index) const {
    // The type is checked before reading, so a NULL or an integer is a SQLITE_MISMATCH, never a
    // conversion. The byte count is read after the text pointer, as the pointer call may convert
    // the stored value.
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::unexpected(failure(SQLITE_MISMATCH));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int bytes = sqlite3_column_bytes(stmt_, index);
    if (!text) return std::unexpected(failure(SQLITE_NOMEM));
    return std::string_view(text, static_cast<std::size_t>(bytes));
}

std::expected<std::string, DbError> Statement::column_text(int index) const {
    auto text = column_view(index);
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
}

std::expected<std::optional<std::string>, DbError> Statement::column_optional_text(int index) const {
    // NULL becomes an empty optional; any other non-text type still fails with SQLITE_MISMATCH
    // through column_text.
    if (column_is_null(index)) return std::optional<std::string>{};
    auto text = column_text(index);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::int64_t, DbError> Statement::column_int(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::unexpected(failure(SQLITE_MISMATCH));
    return sqlite3_column_int64(stmt_, index);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::expected<Database, DbError> Database::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a handle that must be closed.
        sqlite3_close_v2(db);
        return std::unexpected(DbError{rc});
    }
    // From here on, every failure code carries its extended detail; damages_the_store masks it
    // back to the primary code.
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // Kept statements are finalized before the old connection is closed. sqlite3_close_v2 also
        // defers the close while other statements still live.
        kept_.clear();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        fault_ = std::move(other.fault_);
        kept_ = std::move(other.kept_);
    }
    return *this;
}

Database::~Database() {
    kept_.clear();
    sqlite3_close_v2(db_);
}

std::expected<void, DbError> Database::busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, DbError> Database::exec(const char* script) {
    int rc = sqlite3_exec(db_, script, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure(sqlite3_extended_errcode(db_)));
    return {};
}

std::expected<Statement, DbError> Database::prepare(std::string_view sql) {
    // Refused as too big for SQLite's int length without passing through failure(), so nothing is
    // recorded in the fault cell.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(DbError{SQLITE_TOOBIG});
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(failure(sqlite3_extended_errcode(db_)));
    }
    if (!stmt) return std::unexpected(DbError{SQLITE_MISUSE});   // only white space or a comment
    return Statement(db_, stmt, fault_);
}

std::expected<Statement*, DbError> Database::prepare_kept(std::string_view sql) {
    // A linear search by exact text, so each distinct text is prepared once. Holding entries
    // through unique_ptr keeps returned pointers valid as the vector grows.
    for (auto& kept : kept_)
        if (kept->sql == sql) return &kept->statement;
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    kept_.push_back(std::make_unique<Kept>(Kept{std::string(sql), std::move(*statement)}));
    return &kept_.back()->statement;
}

// Counts only the last statement's direct changes: rows removed by ON DELETE CASCADE are not
// included.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::expected<Transaction, DbError> Transaction::immediate(Database& db) {
    // Waits up to the busy timeout for the write lock. If that fails, no Transaction exists and
    // nothing is rolled back.
    auto begun = db.exec("BEGIN IMMEDIATE;");
    if (!begun) return std::unexpected(begun.error());
    return Transaction(&db);
}

Transaction::~Transaction() {
    // db_ is null after a commit or a move, so only an open transaction is rolled back. The result
    // is dropped because a destructor has no one to report to.
    if (db_) (void)db_->exec("ROLLBACK;");
}

std::expected<void, DbError> Transaction::commit() {
    // A committed or moved-from Transaction refuses another commit with SQLITE_MISUSE.
    if (!db_) return std::unexpected(DbError{SQLITE_MISUSE});
    auto done = db_->exec("COMMIT;");
    if (!done) return done;   // still open: the destructor rolls it back
    // Clearing db_ only after success keeps the destructor from issuing a ROLLBACK when no
    // transaction is open.
    db_ = nullptr;
    return {};
}

} // namespace vade
