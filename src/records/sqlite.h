// A thin owner of one SQLite connection and its statements. Statements are
// fixed texts with bound parameters only; columns are read with their type
// checked, so a value of the wrong type is a failure, not a conversion.
// A connection belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vade {

// A failed database call. The extended result code is kept for the few
// callers that answer one condition with a sentence of its own (a unique
// index, say); everyone else turns it into their store sentence.
struct DbError {
    int code = 0;
};

class Statement {
public:
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), fault_(std::move(other.fault_)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in the statement's "?1".
    std::expected<void, DbError> bind(int index, std::string_view text);
    std::expected<void, DbError> bind(int index, std::int64_t value);
    std::expected<void, DbError> bind_null(int index);

    // True when a row is ready to read, false when the statement is done.
    std::expected<bool, DbError> step();
    // Runs a statement that yields no rows to its end.
    std::expected<void, DbError> run();
    // Clears the last run and the bound parameters for another run.
    void reset();

    std::expected<std::string, DbError> column_text(int index) const;
    // The same without a copy: valid until the next step, reset or read of this column.
    std::expected<std::string_view, DbError> column_view(int index) const;
    std::expected<std::optional<std::string>, DbError> column_optional_text(int index) const;
    std::expected<std::int64_t, DbError> column_int(int index) const;
    bool column_is_null(int index) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<int> fault)
        : db_(db), stmt_(stmt), fault_(std::move(fault)) {}
    DbError failure(int code) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<int> fault_;   // the connection's, shared so a statement may outlive a move of it
};

class Database {
public:
    // Opens (creating when missing) the file for reading and writing, with
    // extended result codes on.
    static std::expected<Database, DbError> open(const std::filesystem::path& file);

    Database(Database&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), fault_(std::move(other.fault_)), kept_(std::move(other.kept_)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Closing cannot be reported to anyone; statements still alive keep the
    // connection until they go.
    ~Database();

    std::expected<void, DbError> busy_timeout(int milliseconds);
    // Runs a fixed script of statements, in order, stopping at the first failure.
    std::expected<void, DbError> exec(const char* script);
    std::expected<Statement, DbError> prepare(std::string_view sql);
    // The same statement prepared once and kept with the connection, for a
    // text run on every request. The caller resets it when done with it; it
    // lives as long as the connection.
    std::expected<Statement*, DbError> prepare_kept(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    sqlite3* handle() const { return db_; }

    // A call on this connection failed in a way that says the file itself is
    // unusable: an I/O error, a corrupt file or not a database, a full disk, a
    // read-only file or one that cannot be opened. Whoever keeps connections
    // drops such a one instead of lending it again.
    bool damaged() const { return fault_ && *fault_ != 0; }

private:
    explicit Database(sqlite3* db) : db_(db), fault_(std::make_shared<int>(0)) {}
    DbError failure(int code);
    sqlite3* db_;
    std::shared_ptr<int> fault_;   // the first damaging result code, 0 while none
    struct Kept {
        std::string sql;
        Statement statement;
    };
    std::vector<std::unique_ptr<Kept>> kept_;   // finalized before the connection closes
};

// An explicit transaction: rolled back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE: takes the write lock at once, for read-then-write work.
    static std::expected<Transaction, DbError> immediate(Database& db);

    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    std::expected<void, DbError> commit();

private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_;
};

} // namespace vade
