// The technician's saved records: listing, reading, saving and deleting, and
// the reply shapes they travel in. Every statement is a fixed text with bound
// parameters; every failure is one Portuguese sentence.
//
// Replies: a record is {created_at, data, id, kind, order?, target, title,
// updated_at}; a summary is the same without data; `order` is
// {customer, id, number} and is left out when the record has no order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "records/record_types.h"
#include "records/sqlite.h"
#include "records/store.h"

namespace vade {

inline constexpr std::string_view record_invalid = "Registro inválido.";
inline constexpr std::string_view record_not_found = "Registro não encontrado.";
inline constexpr std::string_view order_fields_invalid =
    "Preencha o nome do cliente (até 160 caracteres) e o número da OS (até 64).";
inline constexpr std::string_view order_number_taken = "Já existe um atendimento com este número de OS.";
inline constexpr std::string_view record_text_invalid = "Preencha o título e a identificação do registro.";
inline constexpr std::string_view record_too_large = "O registro excede 20 MiB.";

// The largest record body, as compact JSON text.
inline constexpr std::size_t max_record_body = 20'971'520;
inline constexpr std::string_view repair_order_schema = "service-order-v1";

using StoreReply = std::expected<json, std::string>;

std::string_view record_kind_text(RecordKind kind);
std::optional<RecordKind> record_kind_from_text(std::string_view text);

// Exactly 32 ASCII hexadecimal digits, either case.
bool valid_record_id(std::string_view id);

// Whole seconds since 1970 (UTC) by the given clock.
std::int64_t store_now_secs(const Clock& clock);

// The fixed list clauses; the list statement takes no other text.
enum class ListClause {
    by_kind,          // newest change first
    by_kind_capped,   // the same, at most 1000 rows
    by_repair_order,  // the reports of one order, newest created first
    unassigned,       // reports of no order, newest created first
};

// Summaries in statement order; `param` is bound as ?1 when the clause has one.
StoreReply list_records(Database& db, ListClause clause, std::optional<std::string_view> param);
// The same list written straight from the statement as the reply's text:
// the bytes dump_json would make of list_records' value.
std::expected<RawJson, std::string> list_records_text(Database& db, ListClause clause,
                                                      std::optional<std::string_view> param);

// One record with its data; "Registro inválido." for a malformed id,
// "Registro não encontrado." when there is no such record of that kind.
StoreReply load_record(Database& db, RecordKind kind, std::string_view id);

std::expected<RawJson, std::string> records_list(Database& db, RecordKind kind);
StoreReply record_get(Database& db, RecordKind kind, std::string_view id);
// Checks everything first, then writes with one INSERT (no id) or UPDATE (an
// existing id), then answers the record as stored.
StoreReply record_save(Database& db, RecordInput record, const Clock& clock = system_clock());

// Deletes the record; its links go with it.
std::expected<void, std::string> record_delete(Database& db, RecordKind kind, std::string_view id);

// Borrows a connection to the store in the folder from the keeper, runs
// `work` on it and gives it back, whatever the outcome. `work` answers
// std::expected<T, std::string>.
template <class F>
auto run_store_request(StoreKeeper& keeper, const std::filesystem::path& workspace_folder, F&& work)
    -> std::invoke_result_t<F&&, Database&> {
    auto db = keeper.lease(workspace_folder);
    if (!db) return std::unexpected(std::move(db.error()));
    return std::forward<F>(work)(**db);
}

} // namespace vade
