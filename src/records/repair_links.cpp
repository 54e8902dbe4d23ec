/*
 * Ties android, iphone and panic reports to repair orders. link_report links a report that already
 * exists. attach_report creates a report under a caller-chosen request id, and a matching second
 * request with that id is a repeat, not an error. Both check and write inside an immediate
 * transaction, then reread the report with load_record once that block has closed. same_json_value
 * is the comparison that decides whether a repeated request matches what was stored.
 */
#include "records/repair_links.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/failure.h"
#include "records/bound_run.h"
#include "records/record_rules.h"

namespace vade {
namespace {

constexpr std::string_view order_statement = "SELECT data FROM records WHERE kind='repair' AND id=?1";
constexpr std::string_view find_link_statement =
    "SELECT l.repair_id,r.kind,r.title,r.target,r.data FROM repair_reports l JOIN records r ON r.id=l.report_id "
    "WHERE l.report_id=?1";
// The LEFT JOIN keeps unlinked reports, with a NULL repair_id. The kind filter makes an order, or
// a record of another kind, read as not found.
constexpr std::string_view report_statement =
    "SELECT r.kind,l.repair_id FROM records r LEFT JOIN repair_reports l ON l.report_id=r.id "
    "WHERE r.id=?1 AND r.kind IN ('android','iphone','panic')";
constexpr std::string_view link_statement = "INSERT INTO repair_reports(repair_id,report_id) VALUES(?1,?2)";
constexpr std::string_view touch_order_statement = "UPDATE records SET updated_at=?1 WHERE id=?2";
constexpr std::string_view insert_report_statement =
    "INSERT INTO records(id,kind,title,target,created_at,updated_at,data) VALUES(?1,?2,?3,?4,?5,?5,?6)";

std::unexpected<std::string> store_fails() { return fail(store_failure); }

// The order's data, parsed, once its customer and number meet the save rule.
StoreReply load_repair_order(Database& db, std::string_view repair_id) {
    auto st = db.prepare(order_statement);
    if (!st || !st->bind(1, repair_id)) return store_fails();
    auto found = st->step();
    if (!found) return store_fails();
    if (!*found) return fail(order_not_found);
    auto text = st->column_text(0);
    if (!text) return store_fails();
    auto data = parse_json(*text);
    if (!data) return store_fails();
    if (!order_fields(*data)) return fail(order_fields_invalid);
    return std::move(*data);
}

// The members follow the column order of find_link_statement, which the pointer table in
// find_report_link relies on.
struct ReportLink {
    std::string repair_id, kind, title, target, data;
};

std::expected<std::optional<ReportLink>, DbError> find_report_link(Database& db, std::string_view report_id) {
    auto st = db.prepare(find_link_statement);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, report_id); !b) return std::unexpected(b.error());
    auto found = st->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<ReportLink>{};
    ReportLink link;
    // Columns 0–4 are read in this order, and each must be non-null text.
    std::string* columns[] = {&link.repair_id, &link.kind, &link.title, &link.target, &link.data};
    for (int i = 0; i < 5; ++i) {
        auto text = st->column_text(i);
        if (!text) return std::unexpected(text.error());
        *columns[i] = std::move(*text);
    }
    return std::optional<ReportLink>(std::move(link));
}

std::expected<void, DbError> run_link(Database& db, std::string_view repair_id, std::string_view report_id) {
    auto st = db.prepare(link_statement);
    if (!st) return std::unexpected(st.error());
    return bound_run(*st, repair_id, report_id);
}

// Moves the order to the top of the repair-order list.
std::expected<void, DbError> touch_order(Database& db, std::string_view repair_id, std::int64_t now) {
    auto st = db.prepare(touch_order_statement);
    if (!st) return std::unexpected(st.error());
    // The kind is not checked here; both callers pass an id that load_repair_order has already
    // found.
    return bound_run(*st, now, repair_id);
}

// Only a new record (no id) of kind android or iphone is accepted, and its data must be an object
// with a non-empty sections array. A panic report can be linked but not attached.
bool attach_request_ok(std::string_view repair_id, std::string_view request_id, const RecordInput& record) {
    if (!valid_record_id(repair_id) || !valid_record_id(request_id)) return false;
    if (record.id) return false;
    if (record.kind != RecordKind::android && record.kind != RecordKind::iphone) return false;
    if (!title_and_target_ok(record.title, record.target)) return false;
    if (!record.data.is_object()) return false;
    auto sections = record.data.find("sections");
    return sections != record.data.end() && sections->is_array() && !sections->empty();
}

bool is_fraction(const json& v) { return v.is_number_float(); }

// The library may hold an integer as signed or unsigned, so the two are compared by value and not
// by storage.
bool same_integer(const json& a, const json& b) {
    // Either may be held signed or unsigned; compare by value.
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (!a.is_number_unsigned() && !b.is_number_unsigned())
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    const json& u = a.is_number_unsigned() ? a : b;
    const json& s = a.is_number_unsigned() ? b : a;
    // Example: signed -1 against unsigned 18446744073709551615 would match after the cast, so a
    // negative value is refused first.
    auto sv = s.get<std::int64_t>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

} // namespace

// A fraction never equals an integer, so 1.0 and 1 differ. Object members are matched by key in
// any order, and array elements by position.
bool same_json_value(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        if (is_fraction(a) != is_fraction(b)) return false;
        if (is_fraction(a)) return a.get<double>() == b.get<double>();
        return same_integer(a, b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_json_value(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json_value(a[i], b[i])) return false;
        return true;
    }
    // What is left is strings, booleans and null, which use the library's own equality.
    return a == b;
}

StoreReply repair_reports(Database& db, std::string_view repair_id) {
    // The order is loaded first, so an unknown order id answers an error rather than an empty
    // list.
    if (auto order = load_record(db, RecordKind::repair, repair_id); !order) return order;
    return list_records(db, ListClause::by_repair_order, repair_id);
}

StoreReply unassigned_reports(Database& db) { return list_records(db, ListClause::unassigned, std::nullopt); }

StoreReply link_report(Database& db, std::string_view repair_id, std::string_view report_id, const Clock& clock) {
    if (!valid_record_id(repair_id) || !valid_record_id(report_id)) return fail(record_invalid);
    RecordKind kind{};
    {
        auto tx = Transaction::immediate(db);
        if (!tx) return store_fails();
        if (auto order = load_repair_order(db, repair_id); !order) return std::unexpected(std::move(order.error()));

        std::optional<std::string> current;
        {
            auto st = db.prepare(report_statement);
            if (!st || !st->bind(1, report_id)) return store_fails();
            auto found = st->step();
            if (!found) return store_fails();
            if (!*found) return fail(report_not_found);
            auto kind_text = st->column_text(0);
            auto linked = st->column_optional_text(1);
            if (!kind_text || !linked) return store_fails();
            auto k = record_kind_from_text(*kind_text);
            if (!k) return store_fails();
            kind = *k;
            current = std::move(*linked);
        }

        // There are three cases. An unlinked report is linked and its order touched. A report
        // already on this order writes nothing and succeeds. A report on another order is refused.
        if (!current) {
            if (!run_link(db, repair_id, report_id)) return store_fails();
            if (!touch_order(db, repair_id, store_now_secs(clock))) return store_fails();
        } else if (*current != repair_id) {
            return fail(report_linked_elsewhere);
        }
        if (!tx->commit()) return store_fails();
    }
    // The report is reread after the transaction block has ended, and by the kind found in the
    // row.
    return load_record(db, kind, report_id);
}

StoreReply attach_report(Database& db, std::string_view repair_id, std::string_view request_id, RecordInput record,
                         const Clock& clock) {
    if (!attach_request_ok(repair_id, request_id, record)) return fail(attach_refused);
    // The title is compared and stored trimmed, just as record_save stores it.
    const std::string title(trim_white_space(record.title));
    const std::string_view kind = record_kind_text(record.kind);
    {
        auto tx = Transaction::immediate(db);
        if (!tx) return store_fails();
        auto order = load_repair_order(db, repair_id);
        if (!order) return std::unexpected(std::move(order.error()));

        // The report carries the order's own customer and number, whatever the page sent.
        record.data["customer"] = (*order)["customer"];
        record.data["orderNumber"] = (*order)["orderNumber"];
        const std::string body = dump_json(record.data);
        if (body.size() > max_record_body) return fail(report_too_large);

        // This finds only a record linked under the request id, left by an earlier attach with the
        // same id.
        auto link = find_report_link(db, request_id);
        if (!link) return store_fails();
        if (*link) {
            const ReportLink& earlier = **link;
            auto stored = parse_json(earlier.data);
            if (!stored) return store_fails();
            // The stored copy takes the order's current customer and number before comparing, so a
            // retry still counts as a repeat after those fields change.
            if (stored->is_object()) {
                (*stored)["customer"] = record.data["customer"];
                (*stored)["orderNumber"] = record.data["orderNumber"];
            }
            // Every part must match: order, kind, trimmed title, target and data. A retry with a
            // new title under the same request id is request_id_reused.
            bool repeat = earlier.repair_id == repair_id && earlier.kind == kind && earlier.title == title &&
                          earlier.target == record.target && same_json_value(*stored, record.data);
            if (!repeat) return fail(request_id_reused);
            // A repeat writes nothing; the transaction ends without a change.
        } else {
            const std::int64_t now = store_now_secs(clock);
            auto st = db.prepare(insert_report_statement);
            if (!st) return store_fails();
            // One `now` serves as created_at, updated_at and the order's touch time.
            auto inserted = bound_run(*st, request_id, kind, title, record.target, now, body);
            if (!inserted) return store_fails();
            if (!run_link(db, repair_id, request_id)) return store_fails();
            if (!touch_order(db, repair_id, now)) return store_fails();
        }
        if (!tx->commit()) return store_fails();
    }
    // The reply is reread by the request id, which is now the report's id.
    return load_record(db, record.kind, request_id);
}

} // namespace vade
