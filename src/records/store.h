// The technician's own database, workspace.sqlite in their workspace folder.
// A StoreKeeper keeps it open for the technician's session; a task borrows a
// connection for its work and gives it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/sqlite.h"

namespace vade {

inline constexpr std::string_view store_failure = "Não foi possível acessar os dados desta bancada.";
inline constexpr std::string_view data_folder_unavailable = "Pasta de dados indisponível.";
inline constexpr std::string_view store_file_name = "workspace.sqlite";

// Every database failure without a sentence of its own reads the same way;
// the underlying error is not shown.
inline std::string store_error(const DbError&) { return std::string(store_failure); }

// data_dir / "workspaces" / lowercase hex SHA-256 of the user id / "rust":
// two technicians never share a folder, and one finds the same folder after
// every sign-in.
inline constexpr std::string_view workspaces_folder = "workspaces";
inline constexpr std::string_view workspace_leaf = "rust";
std::filesystem::path workspace_dir(const std::filesystem::path& data_dir, std::string_view user_id);

// The same under the application's local data folder; fails with
// "Pasta de dados indisponível." when that folder cannot be formed.
std::expected<std::filesystem::path, std::string> technician_workspace_dir(std::string_view user_id);

// Creates the folder with its parents, opens workspace.sqlite, sets the
// 5000 ms busy time-out, WAL and foreign keys, and brings the schema up
// (every object created only when missing). Any failure leaves nothing open
// and answers the store sentence. `waiting`, when given, runs when this open
// finds another of this process applying the schema, before it waits for
// that one to finish: the tests order two opens by it.
std::expected<Database, std::string> open_workspace_store(const std::filesystem::path& workspace_folder,
                                                          const std::function<void()>& waiting = {});

// Keeps one technician's store open between requests: a few connections,
// each lent to one user at a time and given back at the end of its use. The
// schema is applied by the first open only. Before a kept connection is lent,
// one stat checks that the file is still the same file with the same mode; a
// store replaced, made read-only or removed underneath is opened afresh, as
// is the store of another technician (the old one is closed). A connection
// that saw a damaging failure (Database::damaged) is dropped when it comes
// back, so a broken store stays broken until the next open, which answers for
// it. Safe from any thread.
class StoreKeeper {
public:
    struct Kept;   // what the keeper and its leases share
    // One borrowed connection; given back (or dropped) when the lease ends.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        Database& operator*() { return db_; }
        Database* operator->() { return &db_; }

    private:
        friend class StoreKeeper;
        Lease(std::shared_ptr<Kept> keeper, Database db, std::uint64_t generation)
            : keeper_(std::move(keeper)), db_(std::move(db)), generation_(generation) {}
        std::shared_ptr<Kept> keeper_;
        Database db_;
        std::uint64_t generation_;
    };

    // Connections kept idle at most; more may be lent at once, the extra ones
    // are closed when they come back.
    static constexpr std::size_t max_idle = 4;

    StoreKeeper();
    StoreKeeper(const StoreKeeper&) = delete;
    StoreKeeper& operator=(const StoreKeeper&) = delete;
    // Closes what is idle; connections still lent close when they come back.
    ~StoreKeeper();

    // A connection to the store in the folder: a kept one when it is still
    // good, else a newly opened one (open_workspace_store's failures).
    std::expected<Lease, std::string> lease(const std::filesystem::path& workspace_folder);

    // Only a kept connection that is still good; nothing when one would have
    // to be opened. Costs one stat, never blocks on an open.
    std::optional<Lease> lease_kept(const std::filesystem::path& workspace_folder);

    // Closes the store: the idle connections now, the lent ones when they
    // come back. At sign-out, stop and exit.
    void close();

private:
    std::shared_ptr<Kept> kept_;
};

} // namespace vade
