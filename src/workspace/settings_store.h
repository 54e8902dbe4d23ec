// The technician's settings in their store: one row of `preferences` holding
// the stored text. Read afresh for every request, so an edit from elsewhere
// is seen by the next one; only the parse of a text already seen is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "records/sqlite.h"
#include "workspace/settings.h"

namespace vade {

// Opens the store in the workspace folder (creating it on first use), reads
// the row and checks it. No row gives the defaults; an unreadable row or
// text gives the store sentence; a record that breaks a rule gives that
// rule's sentence. The store is closed whatever the outcome.
std::expected<Settings, std::string> load_settings(const std::filesystem::path& workspace_folder);

// The same from an open store, which stays open.
std::expected<Settings, std::string> read_settings(Database& store);

// read_settings for the row read on every request: the statement stays
// prepared on the connection, and a row whose text is the one read last is
// not parsed and checked again. Safe from any thread.
class SettingsReader {
public:
    std::expected<Settings, std::string> read(Database& store);

private:
    std::mutex mu_;
    std::string text_;                  // the row's text last parsed
    std::optional<Settings> settings_;  // what it gave, when it was good
};

// Validates the record and writes its stored text over the single row, in
// autocommit. A record that breaks a rule is not written.
std::expected<void, std::string> store_settings(Database& store, const Settings& settings);

} // namespace vade
