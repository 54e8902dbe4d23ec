/*
 * Keeps the settings as the single row 1 of `preferences`. load_settings opens the workspace store
 * and hands it to read_settings, which selects that row, gives the defaults when it is absent and
 * otherwise parses and validates the text through parse_row. SettingsReader::read does the same
 * with a statement kept prepared on the connection, resets it on every exit and, under its mutex,
 * reuses the parse of a text it has already accepted. store_settings validates, serializes and
 * upserts row 1.
 */
#include "workspace/settings_store.h"

#include "records/store.h"

namespace vade {
namespace {

constexpr std::string_view select_settings = "SELECT value FROM preferences WHERE id=1";
// Saves always target id 1, so repeated saves replace the value and never add a second row.
constexpr std::string_view upsert_settings = "INSERT INTO preferences(id,value) VALUES(1,?1)\n"
                                             "    ON CONFLICT(id) DO UPDATE SET value=excluded.value";

} // namespace

std::expected<Settings, std::string> load_settings(const std::filesystem::path& workspace_folder) {
    auto store = open_workspace_store(workspace_folder);
    if (!store) return std::unexpected(store.error());
    return read_settings(*store);
}

namespace {

std::expected<Settings, std::string> parse_row(std::string_view text) {
    auto settings = parse_stored_settings(text);
    // Any parse defect collapses to the store sentence, while a rule broken by a well-formed
    // record keeps that rule's own sentence.
    if (!settings) return std::unexpected(std::string(store_failure));
    if (auto valid = validate_settings(*settings); !valid) return std::unexpected(valid.error());
    return settings;
}

} // namespace

std::expected<Settings, std::string> read_settings(Database& store) {
    auto select = store.prepare(select_settings);
    if (!select) return std::unexpected(store_error(select.error()));
    auto row = select->step();
    if (!row) return std::unexpected(store_error(row.error()));
    // No row means nothing was ever saved, so the defaults are answered without parsing or
    // validation.
    if (!*row) return Settings{};
    auto text = select->column_view(0);
    if (!text) return std::unexpected(store_error(text.error()));
    return parse_row(*text);
}

std::expected<Settings, std::string> SettingsReader::read(Database& store) {
    auto select = store.prepare_kept(select_settings);
    if (!select) return std::unexpected(store_error(select.error()));
    Statement& st = **select;
    // Reset whatever happens: a statement left stepping holds the file's read snapshot.
    struct ResetAfter {
        Statement& st;
        ~ResetAfter() { st.reset(); }
    } reset{st};
    auto row = st.step();
    if (!row) return std::unexpected(store_error(row.error()));
    if (!*row) return Settings{};
    auto text = st.column_view(0);
    if (!text) return std::unexpected(store_error(text.error()));
    std::lock_guard lock(mu_);
    // A hit needs a good earlier parse: a text that failed leaves settings_ empty and is parsed
    // again on the next read.
    if (settings_ && *text == text_) return *settings_;
    auto settings = parse_row(*text);
    // text_ is updated even on failure, and settings_ is cleared first so a failing text is never
    // answered from the cache.
    text_.assign(*text);
    settings_.reset();
    if (settings) settings_ = *settings;
    return settings;
}

std::expected<void, std::string> store_settings(Database& store, const Settings& settings) {
    // An invalid record returns before any statement is prepared, so the stored row stays as it
    // was.
    if (auto valid = validate_settings(settings); !valid) return valid;
    std::string text = settings_to_stored_text(settings);
    auto upsert = store.prepare(upsert_settings);
    if (!upsert) return std::unexpected(store_error(upsert.error()));
    if (auto bound = upsert->bind(1, text); !bound) return std::unexpected(store_error(bound.error()));
    if (auto done = upsert->run(); !done) return std::unexpected(store_error(done.error()));
    return {};
}

} // namespace vade
