/*
 * Exercises the workspace record functions (save, get, list, delete) against a real workspace
 * store opened in a scoped local app data folder, with a fake clock for timestamps. Each test gets
 * a fresh fixture: records go in through record_save, while raw SQL inserts rows directly to
 * simulate older, linked or unreadable data, and to count rows. The tests cover round trips for
 * every kind, list order by update time then insertion, the cap on the uart list, repair order
 * normalisation, order numbers unique regardless of case, refused saves leaving the table
 * untouched, and list text that matches a dump built row by row.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include "records/store.h"
#include "support/fake_clock.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

using testing::FakeClock;
using testing::ScopedLocalAppData;

// Well formed as 32 hex digits but held by no row, so a save with it passes the id check and fails
// the lookup with "not found" rather than "invalid".
constexpr const char* missing_id = "0123456789abcdef0123456789abcdef";

// The list's text read back as a value.
StoreReply listed(Database& db, RecordKind kind) {
    // Lists come back as text, so they are parsed into a value before comparing; unparsable text
    // turns into a plain string, which then fails the size and index checks.
    auto text = records_list(db, kind);
    if (!text) return std::unexpected(text.error());
    return parse_json(text->text).value_or(json("unreadable list"));
}

// Members initialise in declaration order, and that order is needed: folder is built from local's
// root and db opens the store at folder.
class RecordsTest : public ::testing::Test {
protected:
    ScopedLocalAppData local;
    std::filesystem::path folder = local.root() / "ws";
    Database db = std::move(*open_workspace_store(folder));
    // Starts at 1'800'000'000 seconds, the created_at and updated_at the tests expect on a fresh
    // save.
    FakeClock clock;

    StoreReply save(RecordKind kind, std::string title, std::string target, json data,
                    std::optional<std::string> id = std::nullopt) {
        return record_save(db, RecordInput{kind, std::move(id), std::move(title), std::move(target), std::move(data)},
                           clock);
    }
    json order_data(const char* number, const char* customer = "Ana") {
        return json{{"customer", customer}, {"orderNumber", number}};
    }
    std::int64_t count(const char* sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st);
        EXPECT_TRUE(*st->step());
        return *st->column_int(0);
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql.c_str())) << sql; }
    // An order as it was saved before orders carried their schema mark.
    void older_order(const char* id, const char* number) {
        // Inserted directly so the data lacks the "schema" key, and the number keeps its padding
        // as given.
        auto st = db.prepare("INSERT INTO records(id,kind,title,target,created_at,updated_at,data) "
                             "VALUES(?1,'repair','t','x',1,1,?2)");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, std::string_view(id)));
        ASSERT_TRUE(st->bind(2, dump_json(json{{"customer", "Velho"}, {"orderNumber", number}})));
        ASSERT_TRUE(st->run());
    }
};

TEST_F(RecordsTest, EveryKindRoundTrips) {
    // Every kind but repair, whose data must be an order; the mixed data checks that 2.5 stays a
    // float and that nulls and nesting survive.
    for (RecordKind kind : {RecordKind::uart, RecordKind::android, RecordKind::iphone, RecordKind::panic,
                            RecordKind::component, RecordKind::pin}) {
        json data{{"lines", json::array({"boot", 1, 2.5, nullptr, true})}, {"nested", {{"a", {{"b", "c"}}}}}};
        auto saved = save(kind, "Leitura", "Placa X", data);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->at("kind"), record_kind_text(kind));
        EXPECT_EQ(saved->at("data"), data);
        EXPECT_TRUE(saved->at("data")["lines"][2].is_number_float());
        EXPECT_FALSE(saved->contains("order")) << "a record without an order carries no order key";
        EXPECT_EQ(saved->at("created_at"), 1'800'000'000);
        EXPECT_EQ(saved->at("updated_at"), 1'800'000'000);

        auto got = record_get(db, kind, saved->at("id").get<std::string>());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *saved);

        auto list = listed(db, kind);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        // A list row is the saved record without its "data" key.
        json summary = *saved;
        summary.erase("data");
        EXPECT_EQ((*list)[0], summary);
    }
    // For a repair the given title and target are replaced by values derived from the order, so
    // "ignored" never shows.
    auto order = save(RecordKind::repair, "ignored", "ignored", order_data("77"));
    ASSERT_TRUE(order) << order.error();
    const std::string id = order->at("id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(order->at("order"), (json{{"id", id}, {"customer", "Ana"}, {"number", "77"}}));
    EXPECT_EQ(*record_get(db, RecordKind::repair, id), *order);
    // A record is found only under its own kind.
    EXPECT_EQ(record_get(db, RecordKind::uart, id).error(), "Registro não encontrado.");
}

TEST_F(RecordsTest, UpdateKeepsCreationTimeAndMovesTheRecordFirst) {
    auto first = save(RecordKind::uart, "A", "", json::object());
    auto second = save(RecordKind::uart, "B", "", json::object());
    ASSERT_TRUE(first && second);
    // Same second: the later insertion comes first.
    EXPECT_EQ((*listed(db, RecordKind::uart))[0]["title"], "B");

    // Ten seconds on, the update gets updated_at 1'800'000'010 while created_at stays
    // 1'800'000'000.
    clock.advance(std::chrono::seconds(10));
    auto updated = save(RecordKind::uart, "A2", "T", json{{"x", 1}}, first->at("id").get<std::string>());
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->at("created_at"), 1'800'000'000);
    EXPECT_EQ(updated->at("updated_at"), 1'800'000'010);
    auto list = *listed(db, RecordKind::uart);
    // The list sorts by updated_at descending, so the updated A2 now comes before B.
    EXPECT_EQ(list[0]["title"], "A2");
    EXPECT_EQ(list[1]["title"], "B");
}

TEST_F(RecordsTest, ListsOfLibraryKindsStopAtAThousand) {
    // All 2002 inserts share one transaction.
    exec("BEGIN");
    for (int i = 0; i < 1001; ++i) {
        for (const char* kind : {"uart", "repair"}) {
            char id[33];
            // Six letters plus i zero padded to 26 digits gives the 32-character id, e.g. uart
            // with i=7 is "aaaaaa" then 25 zeros and "7"; the prefixes differ per kind, so ids
            // never clash.
            std::snprintf(id, sizeof id, "%s%026d", kind[0] == 'u' ? "aaaaaa" : "bbbbbb", i);
            // Positional columns: id, kind, title "t<i>", empty target, created_at 1, updated_at
            // i, data "{}".
            exec(std::string("INSERT INTO records VALUES('") + id + "','" + kind + "','t" + std::to_string(i) +
                 "','',1," + std::to_string(i) + ",'{}')");
        }
    }
    exec("COMMIT");
    auto uart = listed(db, RecordKind::uart);
    ASSERT_TRUE(uart);
    ASSERT_EQ(uart->size(), 1000u);
    // Highest updated_at first: t1000 leads, t1 is the thousandth, and t0 falls off the list.
    EXPECT_EQ((*uart)[0]["title"], "t1000");
    EXPECT_EQ((*uart)[999]["title"], "t1");
    EXPECT_FALSE((*uart)[0].contains("data"));
    // The repair list is not capped and returns all 1001.
    EXPECT_EQ(listed(db, RecordKind::repair)->size(), 1001u);
    EXPECT_EQ(listed(db, RecordKind::pin)->size(), 0u);
}

TEST_F(RecordsTest, RepairOrdersAreNormalised) {
    struct Case {
        const char* number;
        const char* title;
    };
    // Each number is trimmed, even of em spaces and tabs. "OS " is put in front unless the number
    // already starts with OS in any case and the next character is not a letter: "OS77" and
    // "os-77" stay as they are, while "OSX1" and "OSé1" get the prefix.
    const Case cases[] = {
        {"123", "OS 123 \u00B7 Ana"},   {"os-77", "os-77 \u00B7 Ana"}, {"OS77", "OS77 \u00B7 Ana"},
        {"OSX1", "OS OSX1 \u00B7 Ana"}, {"OS", "OS \u00B7 Ana"},       {"OS\u00E91", "OS OS\u00E91 \u00B7 Ana"},
        {"\u2003 9 \t", "OS 9 \u00B7 Ana"},
    };
    for (const auto& c : cases) {
        // The customer's spaces and trailing no-break space are trimmed to "Ana".
        json data = order_data(c.number, "  Ana\u00A0");
        data["extra"] = {1, 2};
        data["schema"] = "old";
        auto saved = save(RecordKind::repair, "whatever", "whatever", data);
        ASSERT_TRUE(saved) << c.number << ": " << saved.error();
        EXPECT_EQ(saved->at("title"), c.title) << c.number;
        std::string trimmed = saved->at("data")["orderNumber"];
        EXPECT_EQ(saved->at("target"), trimmed);
        // Extra keys are kept, and any "schema" value is replaced by "service-order-v1".
        EXPECT_EQ(saved->at("data"), (json{{"customer", "Ana"}, {"orderNumber", trimmed}, {"extra", {1, 2}},
                                           {"schema", "service-order-v1"}}));
        ASSERT_TRUE(record_delete(db, RecordKind::repair, saved->at("id").get<std::string>()));
    }
}

TEST_F(RecordsTest, OrderNumbersAreUniqueWhateverTheirCase) {
    auto first = save(RecordKind::repair, "", "", order_data("OS-1"));
    ASSERT_TRUE(first);
    // The stored "OS-1" clashes with "os-1", so numbers are compared without regard to case.
    EXPECT_EQ(save(RecordKind::repair, "", "", order_data("os-1")).error(),
              "Já existe um atendimento com este número de OS.");
    // Saving the order again under its own id is no clash.
    const std::string id = first->at("id");
    // A different case and a new customer are accepted under the same id, and the title follows
    // the new customer.
    auto again = save(RecordKind::repair, "", "", order_data("os-1", "Bia"), id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("title"), "os-1 \u00B7 Bia");

    older_order("cccccccccccccccccccccccccccccccc", " LEG-9 ");
    // Although the older row was stored padded and without a schema mark, it still clashes, so the
    // check trims and folds the numbers of older rows as well.
    EXPECT_EQ(save(RecordKind::repair, "", "", order_data("leg-9")).error(),
              "Já existe um atendimento com este número de OS.");
    // The older order itself may be saved again with its number, and then joins the index.
    ASSERT_TRUE(save(RecordKind::repair, "", "", order_data("LEG-9"), "cccccccccccccccccccccccccccccccc"));
    EXPECT_EQ(save(RecordKind::repair, "", "", order_data("leg-9")).error(),
              "Já existe um atendimento com este número de OS.");
    // Just the first order and the older one: neither refused save added a row.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 2);
}

TEST_F(RecordsTest, RefusalsWriteNothing) {
    auto kept = save(RecordKind::uart, "Guardado", "", json{{"v", 1}});
    ASSERT_TRUE(kept);
    const std::string kept_id = kept->at("id");
    const std::string order_msg = "Preencha o nome do cliente (até 160 caracteres) e o número da OS (até 64).";
    const std::string text_msg = "Preencha o título e a identificação do registro.";
    const std::string big(max_record_body - 2, 'a');   // with its quotes: exactly the limit

    struct Case {
        const char* name;
        RecordInput input;
        std::string sentence;
    };
    // Customer and number refuse past 160 and 64 characters, blanks and control characters like
    // U+0085; title and target refuse past 240 and 256 characters, trailing line breaks, DEL, C1
    // controls and broken UTF-8. A 1 MiB title gets the text sentence, not the size one. An id is
    // checked for form before it is looked up.
    const std::vector<Case> cases = {
        {"order data not an object", {RecordKind::repair, {}, "t", "", json::array()}, order_msg},
        {"customer missing", {RecordKind::repair, {}, "t", "", json{{"orderNumber", "1"}}}, order_msg},
        {"number not text", {RecordKind::repair, {}, "t", "", json{{"customer", "A"}, {"orderNumber", 1}}}, order_msg},
        {"customer blank", {RecordKind::repair, {}, "t", "", order_data("1", " \t ")}, order_msg},
        {"customer 161", {RecordKind::repair, {}, "t", "", order_data("1", std::string(161, 'c').c_str())}, order_msg},
        {"number 65", {RecordKind::repair, {}, "t", "", order_data(std::string(65, '9').c_str())}, order_msg},
        {"number with control", {RecordKind::repair, {}, "t", "", order_data("1\u00852")}, order_msg},
        {"title empty", {RecordKind::uart, {}, "", "", json{}}, text_msg},
        {"title blank", {RecordKind::uart, {}, " \u3000 ", "", json{}}, text_msg},
        {"title 241", {RecordKind::uart, {}, std::string(241, 'x'), "", json{}}, text_msg},
        {"title ends in a line break", {RecordKind::uart, {}, "Leitura\n", "", json{}}, text_msg},
        {"title with DEL", {RecordKind::uart, {}, "a\x7f", "", json{}}, text_msg},
        {"title not UTF-8", {RecordKind::uart, {}, "caf\xc3", "", json{}}, text_msg},
        {"target 257", {RecordKind::uart, {}, "t", std::string(257, 'x'), json{}}, text_msg},
        {"target with U+009F", {RecordKind::uart, {}, "t", "a\u009f", json{}}, text_msg},
        {"title of 1 MiB", {RecordKind::uart, {}, std::string(1 << 20, 'x'), "", json{}}, text_msg},
        {"body one byte over", {RecordKind::uart, {}, "t", "", json(big + "a")}, "O registro excede 20 MiB."},
        {"malformed id", {RecordKind::uart, "'; DROP TABLE records; --", "t", "", json{}}, "Registro inválido."},
        {"id 31 digits", {RecordKind::uart, std::string(31, 'a'), "t", "", json{}}, "Registro inválido."},
        {"unknown id", {RecordKind::uart, missing_id, "t", "", json{}}, "Registro não encontrado."},
        {"id of another kind", {RecordKind::pin, kept_id, "t", "", json{}}, "Registro não encontrado."},
    };
    for (const auto& c : cases) {
        auto r = record_save(db, c.input, clock);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.sentence) << c.name;
    }
    // Every refusal left the table with only the kept record, which itself is unchanged.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 1);
    EXPECT_EQ(*record_get(db, RecordKind::uart, kept_id), *kept);

    // The limits themselves are accepted.
    const std::string title240 = std::string(239, 'x') + "\u00E9";
    auto at_limits = save(RecordKind::uart, title240, std::string(255, 'y') + "\u00E7", json(big));
    ASSERT_TRUE(at_limits) << at_limits.error();
    EXPECT_EQ(at_limits->at("title"), title240);
    // Surrounding spaces are trimmed, and an empty target is accepted.
    auto trimmed = save(RecordKind::pin, "  x  ", "", json{});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->at("title"), "x");
    EXPECT_EQ(trimmed->at("target"), "");
}

TEST_F(RecordsTest, HostileTextIsStoredVerbatimAndTouchesNoOtherRow) {
    auto other = save(RecordKind::android, "Outro", "X", json{{"k", "v"}});
    ASSERT_TRUE(other);
    const std::string hostile = "Ana' OR 1=1; DROP TABLE records; -- \"x\" \\ %_";
    // The hostile text goes into the title, the target, and a data key and value, all bound as
    // values.
    auto saved = save(RecordKind::android, hostile, hostile, json{{hostile, hostile}});
    ASSERT_TRUE(saved) << saved.error();
    auto back = *record_get(db, RecordKind::android, saved->at("id").get<std::string>());
    EXPECT_EQ(back["title"], hostile);
    EXPECT_EQ(back["target"], hostile);
    EXPECT_EQ(back["data"], (json{{hostile, hostile}}));
    EXPECT_EQ(*record_get(db, RecordKind::android, other->at("id").get<std::string>()), *other);
    EXPECT_EQ(listed(db, RecordKind::android)->size(), 2u);
    // The hostile string is not a 32-hex-digit id, so it is refused as invalid before any lookup.
    EXPECT_EQ(record_get(db, RecordKind::android, "' OR '1'='1").error(), "Registro inválido.");
}

TEST_F(RecordsTest, UnreadableRowsGiveTheStoreSentence) {
    // Data that is not JSON in a uart row.
    exec("INSERT INTO records VALUES('dddddddddddddddddddddddddddddddd','uart','t','',1,1,'{not json')");
    // A pin row whose created_at is text instead of a number, which the list cannot read.
    exec("INSERT INTO records VALUES('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee','pin','t','','late',1,'{}')");
    EXPECT_EQ(record_get(db, RecordKind::uart, "dddddddddddddddddddddddddddddddd").error(),
              "Não foi possível acessar os dados desta bancada.");
    EXPECT_EQ(listed(db, RecordKind::pin).error(), "Não foi possível acessar os dados desta bancada.");
}

TEST_F(RecordsTest, DeleteRemovesOneRecordAndItsLinks) {
    auto order = save(RecordKind::repair, "", "", order_data("5"));
    auto report = save(RecordKind::android, "Relatório", "", json::object());
    ASSERT_TRUE(order && report);
    const std::string order_id = order->at("id"), report_id = report->at("id");
    // The link is written with SQL; reading the report then shows the order's id under "order".
    exec("INSERT INTO repair_reports(repair_id,report_id) VALUES('" + order_id + "','" + report_id + "')");
    EXPECT_EQ(record_get(db, RecordKind::android, report_id)->at("order")["id"], order_id);

    // A malformed id is refused before the kind is looked at.
    EXPECT_EQ(record_delete(db, RecordKind::repair, "not-an-id").error(), "Registro inválido.");
    // The order's id under another kind is not found, and nothing is deleted.
    EXPECT_EQ(record_delete(db, RecordKind::android, order_id).error(), "Registro não encontrado.");
    ASSERT_TRUE(record_delete(db, RecordKind::repair, order_id));
    EXPECT_EQ(record_delete(db, RecordKind::repair, order_id).error(), "Registro não encontrado.");

    // The report outlives the order, but loses its "order" key and its link row.
    auto left = record_get(db, RecordKind::android, report_id);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->contains("order"));
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 0);
}

// The list as it was built before it was written from the statement: a value
// per row, then dumped.
std::string dumped_list(Database& db, const char* kind) {
    // The reference reads the same view in the same order, updated_at then sequence, both
    // descending, and adds "order" only when order_id is not null; with few rows the uart cap
    // plays no part.
    auto st = db.prepare("SELECT id,kind,title,target,created_at,updated_at,order_id,customer_name,order_number "
                         "FROM workbench_records WHERE kind=?1 ORDER BY updated_at DESC,sequence DESC");
    EXPECT_TRUE(st && st->bind(1, std::string_view(kind)));
    json rows = json::array();
    while (*st->step()) {
        json row{{"id", *st->column_text(0)},      {"kind", *st->column_text(1)},
                 {"title", *st->column_text(2)},   {"target", *st->column_text(3)},
                 {"created_at", *st->column_int(4)}, {"updated_at", *st->column_int(5)}};
        if (auto order = *st->column_optional_text(6))
            row["order"] = json{{"id", *order}, {"customer", *st->column_text(7)}, {"number", *st->column_text(8)}};
        rows.push_back(std::move(row));
    }
    return dump_json(rows);
}

TEST_F(RecordsTest, TheListIsWrittenWithTheBytesOfItsDump) {
    // Rows put in with SQL, so a stored field may hold any bytes.
    auto add = [&](const char* sql) { ASSERT_TRUE(db.exec(sql)) << sql; };
    // Row 1 has a customer whose quotes need escaping.
    add("INSERT INTO records VALUES('00000000000000000000000000000001','repair','OS 1 · Ana','1',5,9,"
        "'{\"schema\":\"service-order-v1\",\"orderNumber\":\"1\",\"customer\":\"Ana \\\"Zé\\\"\"}')");
    // Row 2 is an older order whose number is a JSON number and whose customer is null, with
    // negative and zero times.
    add("INSERT INTO records VALUES('00000000000000000000000000000002','repair','Antiga','2',-3,0,"
        "'{\"orderNumber\":2,\"customer\":null}')");
    add("INSERT INTO records VALUES('00000000000000000000000000000003','android','Relatório 📱','Moto G',7,7,'{}')");
    // Row 4 holds title and target bytes that are not valid UTF-8.
    add("INSERT INTO records VALUES('00000000000000000000000000000004','android',CAST(X'4261640AC328FF' AS TEXT),"
        "CAST(X'E282' AS TEXT),8,8,'{}')");
    // Row 5 has a tab and a backslash that the dump must escape.
    add("INSERT INTO records VALUES('00000000000000000000000000000005','android','tab\tand \\ slash','x',8,8,'{}')");
    add("INSERT INTO repair_reports VALUES('00000000000000000000000000000003','00000000000000000000000000000001')");
    add("INSERT INTO repair_reports VALUES('00000000000000000000000000000004','00000000000000000000000000000002')");

    // Pin has no rows, so its expected text is "[]".
    for (RecordKind kind : {RecordKind::repair, RecordKind::android, RecordKind::pin}) {
        const std::string name(record_kind_text(kind));
        SCOPED_TRACE(name);
        auto written = records_list(db, kind);
        ASSERT_TRUE(written) << written.error();
        // Compares bytes, not values, so escaping, key order and number formatting must all match
        // the dump.
        EXPECT_EQ(written->text, dumped_list(db, name.c_str()));
    }
    EXPECT_EQ(records_list(db, RecordKind::pin)->text, "[]");
    // Invalid UTF-8 reads as U+FFFD, as the dump writes it.
    EXPECT_NE(records_list(db, RecordKind::android)->text.find("Bad\\n\xEF\xBF\xBD(\xEF\xBF\xBD"), std::string::npos);
}

} // namespace
} // namespace vade
