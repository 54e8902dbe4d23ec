/*
 * Stores records in SQLite and reads them back as JSON replies. A kind maps to its text by its
 * position in kind_texts. A list statement is a fixed head plus one of four fixed clauses.
 * write_summary writes summary rows straight into JSON text, and list_records parses that same
 * text back into a value. record_save validates the record, then updates or inserts it, then
 * rereads it through load_record so the reply shows what was stored. Reads go through
 * workbench_records, while writes target records.
 */
#include "records/records.h"

#include <array>
#include <chrono>

#include <sqlite3.h>

#include "base/failure.h"
#include "base/hex.h"
#include "platform/random.h"
#include "records/bound_run.h"
#include "records/record_rules.h"

namespace vade {
namespace {

// The order must follow RecordKind's enumerators, because record_kind_text indexes by the enum
// value and record_kind_from_text casts the index back.
constexpr std::array<std::string_view, 7> kind_texts{"uart", "android", "iphone", "panic",
                                                     "repair", "component", "pin"};

// The nine column positions are fixed for write_summary: 0–5 are the record, and 6–8 are the
// order's id, customer and number.
constexpr std::string_view list_head =
    "SELECT id,kind,title,target,created_at,updated_at,order_id,customer_name,order_number FROM workbench_records ";

std::string_view clause_text(ListClause clause) {
    switch (clause) {
    case ListClause::by_kind:
        return "WHERE kind=?1 ORDER BY updated_at DESC,sequence DESC";
    case ListClause::by_kind_capped:
        return "WHERE kind=?1 ORDER BY updated_at DESC,sequence DESC LIMIT 1000";
    case ListClause::by_repair_order:
        return "WHERE id IN (SELECT report_id FROM repair_reports WHERE repair_id=?1) "
               "ORDER BY created_at DESC,sequence DESC";
    case ListClause::unassigned:
        return "WHERE kind IN ('android','iphone','panic') AND order_id IS NULL "
               "ORDER BY created_at DESC,sequence DESC";
    }
    // This is reached only for a value outside the four enumerators; the head is then run with no
    // clause.
    return {};
}

constexpr std::string_view load_statement =
    "SELECT title,target,created_at,updated_at,data,order_id,customer_name,order_number FROM workbench_records "
    "WHERE kind=?1 AND id=?2";

// Finds another repair row with the same trimmed order number, ignoring ASCII case. A NULL schema
// also passes `IS NOT`. When ?2 is NULL, `id IS NOT NULL` excludes no row, so a new order is
// checked against every old one.
constexpr std::string_view older_order_statement =
    "SELECT EXISTS(SELECT 1 FROM records WHERE kind='repair'\n"
    "AND json_extract(data,'$.schema') IS NOT 'service-order-v1'\n"
    "AND trim(CAST(json_extract(data,'$.orderNumber') AS TEXT))=?1 COLLATE NOCASE\n"
    "AND id IS NOT ?2)";

constexpr std::string_view update_statement =
    "UPDATE records SET title=?1,target=?2,updated_at=?3,data=?4\nWHERE kind=?5 AND id=?6";
constexpr std::string_view insert_statement =
    "INSERT INTO records(id,kind,title,target,created_at,updated_at,data)\nVALUES(?1,?2,?3,?4,?5,?5,?6)";
constexpr std::string_view delete_statement = "DELETE FROM records WHERE kind=?1 AND id=?2";

std::unexpected<std::string> store_fails() { return fail(store_failure); }

// The order of a row, read from its last three columns starting at `first`.
std::expected<std::optional<json>, DbError> read_order(const Statement& st, int first) {
    auto id = st.column_optional_text(first);
    if (!id) return std::unexpected(id.error());
    auto customer = st.column_text(first + 1);
    if (!customer) return std::unexpected(customer.error());
    auto number = st.column_text(first + 2);
    if (!number) return std::unexpected(number.error());
    if (!*id) return std::optional<json>{};
    return std::optional<json>(json{{"id", std::move(**id)}, {"customer", std::move(*customer)},
                                    {"number", std::move(*number)}});
}

// One summary row appended to `out` as dump_json writes its value: members
// in byte order, `order` only when the row has one. Nothing is appended for
// a row that cannot be read.
bool write_summary(const Statement& st, std::string& out) {
    auto id = st.column_view(0);
    auto kind = st.column_view(1);
    auto title = st.column_view(2);
    auto target = st.column_view(3);
    auto created = st.column_int(4);
    auto updated = st.column_int(5);
    const bool has_order = !st.column_is_null(6);
    // With no order, a default expected holds an empty view, so the check below does not fail on
    // it.
    auto order_id = has_order ? st.column_view(6) : std::expected<std::string_view, DbError>();
    auto customer = st.column_view(7);
    auto number = st.column_view(8);
    if (!id || !kind || !title || !target || !created || !updated || !order_id || !customer || !number)
        return false;
    // A kind outside the seven texts is a row that cannot be read.
    if (!record_kind_from_text(*kind)) return false;

    // Members go out in sorted key order: "order" falls between "kind" and "target", and inside it
    // customer < id < number. Every view is appended before the next step.
    out += "{\"created_at\":";
    append_json_integer(out, *created);
    out += ",\"id\":";
    append_json_string(out, *id);
    out += ",\"kind\":";
    append_json_string(out, *kind);
    if (has_order) {
        out += ",\"order\":{\"customer\":";
        append_json_string(out, *customer);
        out += ",\"id\":";
        append_json_string(out, *order_id);
        out += ",\"number\":";
        append_json_string(out, *number);
        out += '}';
    }
    out += ",\"target\":";
    append_json_string(out, *target);
    out += ",\"title\":";
    append_json_string(out, *title);
    out += ",\"updated_at\":";
    append_json_integer(out, *updated);
    out += '}';
    return true;
}

} // namespace

// There is no range check: the argument must be one of the seven enumerators.
std::string_view record_kind_text(RecordKind kind) { return kind_texts[static_cast<std::size_t>(kind)]; }

std::optional<RecordKind> record_kind_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kind_texts.size(); ++i)
        if (kind_texts[i] == text) return static_cast<RecordKind>(i);
    return std::nullopt;
}

bool valid_record_id(std::string_view id) {
    return id.size() == 32 && is_hex_text(id);
}

std::int64_t store_now_secs(const Clock& clock) {
    // duration_cast truncates, so 1.9 s after the epoch stores 1.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

std::expected<RawJson, std::string> list_records_text(Database& db, ListClause clause,
                                                      std::optional<std::string_view> param) {
    // Only fixed texts are joined here; the caller's parameter is only ever bound.
    std::string sql(list_head);
    sql.append(clause_text(clause));
    auto st = db.prepare(sql);
    if (!st) return store_fails();
    // Only by_kind, by_kind_capped and by_repair_order use ?1; unassigned is run without a
    // parameter.
    if (param && !st->bind(1, *param)) return store_fails();
    RawJson rows{"["};
    // A comma goes before every row but the first: zero rows give "[]", and two give "[{…},{…}]".
    for (bool first = true;; first = false) {
        auto more = st->step();
        if (!more) return store_fails();
        if (!*more) break;
        if (!first) rows.text += ',';
        // One unreadable row fails the whole list rather than being skipped.
        if (!write_summary(*st, rows.text)) return store_fails();
    }
    rows.text += ']';
    return rows;
}

// The one summary writer serves the value too, so the two cannot drift apart.
StoreReply list_records(Database& db, ListClause clause, std::optional<std::string_view> param) {
    auto text = list_records_text(db, clause, param);
    if (!text) return std::unexpected(std::move(text.error()));
    auto rows = parse_json(text->text);
    if (!rows) return store_fails();
    return std::move(*rows);
}

StoreReply load_record(Database& db, RecordKind kind, std::string_view id) {
    // The id is checked before any statement, so a malformed id is answered record_invalid and
    // never reaches SQL.
    if (!valid_record_id(id)) return fail(record_invalid);
    auto st = db.prepare(load_statement);
    if (!st || !st->bind(1, record_kind_text(kind)) || !st->bind(2, id)) return store_fails();
    auto found = st->step();
    if (!found) return store_fails();
    if (!*found) return fail(record_not_found);

    auto title = st->column_text(0);
    auto target = st->column_text(1);
    auto created = st->column_int(2);
    auto updated = st->column_int(3);
    auto data_text = st->column_text(4);
    auto order = read_order(*st, 5);
    // Any column or order-read error is a store failure, not a missing record.
    if (!title || !target || !created || !updated || !data_text || !order) return store_fails();
    // The stored data is parsed so the reply nests it as a value, not as a string.
    auto data = parse_json(*data_text);
    if (!data) return store_fails();

    json reply{{"id", std::string(id)},      {"kind", std::string(record_kind_text(kind))},
               {"title", std::move(*title)}, {"target", std::move(*target)},
               {"created_at", *created},     {"updated_at", *updated},
               {"data", std::move(*data)}};
    // "order" is present only when the row's order_id is not null.
    if (*order) reply["order"] = std::move(**order);
    return reply;
}

std::expected<RawJson, std::string> records_list(Database& db, RecordKind kind) {
    // uart, component and pin lists stop at 1000 rows; android, iphone, panic and repair list
    // every row.
    bool capped = kind == RecordKind::uart || kind == RecordKind::component || kind == RecordKind::pin;
    return list_records_text(db, capped ? ListClause::by_kind_capped : ListClause::by_kind, record_kind_text(kind));
}

StoreReply record_get(Database& db, RecordKind kind, std::string_view id) { return load_record(db, kind, id); }

StoreReply record_save(Database& db, RecordInput record, const Clock& clock) {
    const bool repair = record.kind == RecordKind::repair;
    if (repair) {
        auto fields = order_fields(record.data);
        if (!fields) return fail(order_fields_invalid);

        // Orders from before the schema mark are outside the unique index.
        auto older = db.prepare(older_order_statement);
        if (!older || !older->bind(1, fields->number)) return store_fails();
        // With no id this binds NULL, so the check covers every older order; with an id, that
        // record itself is excluded.
        if (!(record.id ? older->bind(2, *record.id) : older->bind_null(2))) return store_fails();
        auto row = older->step();
        if (!row || !*row) return store_fails();
        auto exists = older->column_int(0);
        if (!exists) return store_fails();
        // A nonzero result means an order without the schema mark already holds this number,
        // trimmed and ignoring case.
        if (*exists != 0) return fail(order_number_taken);

        // The page's title and target are replaced. The data gets the trimmed fields and the
        // schema mark, so this row no longer matches the older-order check.
        record.title = repair_order_title(fields->number, fields->customer);
        record.target = fields->number;
        record.data["customer"] = fields->customer;
        record.data["orderNumber"] = fields->number;
        record.data["schema"] = repair_order_schema;
    }

    // A generated repair title has at most 3 + 64 + 3 + 160 = 230 characters and its target at
    // most 64, both within the 240 and 256 limits.
    if (!title_and_target_ok(record.title, record.target)) return fail(record_text_invalid);
    // The title is stored trimmed; the target is stored exactly as given.
    const std::string title(trim_white_space(record.title));

    const std::string body = dump_json(record.data);
    // The limit applies to the compact dump: 20,971,520 bytes, which is 20 MiB.
    if (body.size() > max_record_body) return fail(record_too_large);

    const std::int64_t now = store_now_secs(clock);
    const std::string_view kind = record_kind_text(record.kind);
    std::string id;
    std::expected<void, DbError> written;
    if (record.id) {
        // Loading first answers a malformed or unknown id as the matching error, rather than
        // letting the UPDATE silently change no row.
        if (auto existing = load_record(db, record.kind, *record.id); !existing)
            return std::unexpected(std::move(existing.error()));
        id = *record.id;
        auto st = db.prepare(update_statement);
        if (!st) return store_fails();
        // The order follows ?1–?6 of update_statement: title, target, updated_at, data, kind, id.
        // created_at is left as it was.
        written = bound_run(*st, title, record.target, now, body, kind, id);
    } else {
        id = new_id();
        auto st = db.prepare(insert_statement);
        if (!st) return store_fails();
        // ?5 supplies both created_at and updated_at, so a new record starts with the two equal.
        written = bound_run(*st, id, kind, title, record.target, now, body);
    }
    if (!written) {
        // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067
        // (0x813), and 0x813 & 0xFF = 19, SQLITE_CONSTRAINT. Only repair saves map this to
        // order_number_taken.
        if (repair && (written.error().code & 0xFF) == SQLITE_CONSTRAINT) return fail(order_number_taken);
        return store_fails();
    }
    // The reply is reread so it carries created_at and the order exactly as stored.
    return load_record(db, record.kind, id);
}

std::expected<void, std::string> record_delete(Database& db, RecordKind kind, std::string_view id) {
    if (!valid_record_id(id)) return fail(record_invalid);
    auto st = db.prepare(delete_statement);
    if (!st || !st->bind(1, record_kind_text(kind)) || !st->bind(2, id) || !st->run()) return store_fails();
    // Zero changed rows, whether from a wrong kind or an unknown id, answers not found.
    if (db.changes() != 1) return fail(record_not_found);
    return {};
}

} // namespace vade
