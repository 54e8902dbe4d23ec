// Which reports belong to which repair order: the reports of one order, the
// reports of none, linking a saved report, and storing a new test report
// already linked (safe to repeat with the same request id). Both writers hold
// one immediate write transaction and leave nothing behind when they fail.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "records/record_types.h"
#include "records/records.h"
#include "records/sqlite.h"

namespace vade {

inline constexpr std::string_view order_not_found = "Atendimento não encontrado. Selecione outra OS.";
inline constexpr std::string_view report_not_found = "Relatório não encontrado.";
inline constexpr std::string_view report_linked_elsewhere = "Este relatório já está vinculado a outra OS.";
inline constexpr std::string_view attach_refused = "Selecione uma OS e ao menos um resultado de teste.";
inline constexpr std::string_view report_too_large = "O relatório excede 20 MiB.";
inline constexpr std::string_view request_id_reused = "Este identificador já foi usado para outro relatório.";

StoreReply repair_reports(Database& db, std::string_view repair_id);
StoreReply unassigned_reports(Database& db);
StoreReply link_report(Database& db, std::string_view repair_id, std::string_view report_id,
                       const Clock& clock = system_clock());
StoreReply attach_report(Database& db, std::string_view repair_id, std::string_view request_id, RecordInput record,
                         const Clock& clock = system_clock());

// JSON values as equal values: objects member by member whatever their order,
// arrays element by element, and numbers by value only within their own sort:
// an integer never equals a fractional number, even 1 and 1.0.
bool same_json_value(const json& a, const json& b);

} // namespace vade
