// The technician's own database, workspace.sqlite in their workspace folder.
// Nothing keeps it open: each task opens it, works and closes it (the
// Database going out of scope), so a store never outlives a task.
#pragma once

#include <expected>
#include <filesystem>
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
std::filesystem::path workspace_dir(const std::filesystem::path& data_dir, std::string_view user_id);

// The same under the application's local data folder; fails with
// "Pasta de dados indisponível." when that folder cannot be formed.
std::expected<std::filesystem::path, std::string> technician_workspace_dir(std::string_view user_id);

// Creates the folder with its parents, opens workspace.sqlite, sets the
// 5000 ms busy time-out, WAL and foreign keys, and brings the schema up
// (every object created only when missing). Any failure leaves nothing open
// and answers the store sentence.
std::expected<Database, std::string> open_workspace_store(const std::filesystem::path& workspace_folder);

} // namespace vade
