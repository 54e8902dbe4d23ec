/*
 * Tests linking workbench reports to repair orders on a real workspace store driven by a fake
 * clock. link_report moves an existing report under an order. attach_report saves a new report
 * already linked, under a request id chosen by the caller. repair_reports and unassigned_reports
 * list what is and is not linked. Each refusal must come back as its user-facing sentence with
 * nothing written, and a repeat of the same request is answered from what is stored. A failure
 * partway through must leave no report, no link and no touched order behind.
 */
#include "records/repair_links.h"

#include <gtest/gtest.h>

#include "records/store.h"
#include "support/fake_clock.h"
#include "support/scoped_local_app_data.h"

namespace vade {
namespace {

using testing::FakeClock;
using testing::ScopedLocalAppData;

// Request id for attach_report, 32 characters like the store's generated ids; reusing it in one
// test is how a repeated request is recognised.
constexpr const char* request_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// Well-formed id held by no record, so a lookup passes the shape check and then fails on absence.
constexpr const char* missing_id = "0123456789abcdef0123456789abcdef";
// The generic answer whenever the database itself fails, as distinct from the specific refusals
// the tests also expect.
constexpr std::string_view store_sentence = "Não foi possível acessar os dados desta bancada.";

// The list's text read back as a value.
StoreReply listed(Database& db, RecordKind kind) {
    auto text = records_list(db, kind);
    // An error from records_list is handed on unchanged.
    if (!text) return std::unexpected(text.error());
    // Text that cannot be parsed becomes a plain string, which no expectation in these tests will
    // match.
    return parse_json(text->text).value_or(json("unreadable list"));
}

class LinksTest : public ::testing::Test {
protected:
    ScopedLocalAppData local;
    // Initialised after local because members initialise in declaration order and this folder lies
    // under local's root.
    Database db = std::move(*open_workspace_store(local.root() / "ws"));
    // Time moves only when a test advances it, so timestamps in assertions are exact differences.
    FakeClock clock;
    std::string order_id, other_order_id;

    // Both orders are saved at the clock's starting time; the 60-second step afterwards puts every
    // later save strictly after them.
    void SetUp() override {
        order_id = save(RecordKind::repair, json{{"customer", "Ana"}, {"orderNumber", "100"}});
        other_order_id = save(RecordKind::repair, json{{"customer", "Bia"}, {"orderNumber", "200"}});
        clock.advance(std::chrono::seconds(60));
    }
    // Saves a new record without an id and returns the generated id, or an empty string after
    // recording the failure so the test can go on.
    std::string save(RecordKind kind, json data, std::string title = "Relatório") {
        auto r = record_save(db, RecordInput{kind, std::nullopt, std::move(title), "Moto G", std::move(data)}, clock);
        EXPECT_TRUE(r) << r.error();
        return r ? r->at("id").get<std::string>() : std::string();
    }
    // An android report input whose padded title is stored trimmed as Testes, and whose customer
    // field attach_report replaces with the order's customer.
    RecordInput test_report(json sections = json::array({{{"name", "tela"}, {"status", "ok"}}})) {
        return RecordInput{RecordKind::android, std::nullopt, "  Testes  ", "Moto G",
                           json{{"sections", std::move(sections)}, {"customer", "page"}}};
    }
    // Reads the first column of the first row as an integer; used for counts and for updated_at
    // timestamps alike.
    std::int64_t count(const std::string& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st);
        EXPECT_TRUE(*st->step());
        return *st->column_int(0);
    }
    std::int64_t updated_at(const std::string& id) {
        return count("SELECT updated_at FROM records WHERE id='" + id + "'");
    }
    // An ASSERT inside this void helper ends only the helper, not the calling test.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql.c_str())) << sql; }
};

TEST_F(LinksTest, LinkingMovesAReportUnderItsOrder) {
    const std::string report = save(RecordKind::panic, json{{"panic", "x"}});
    clock.advance(std::chrono::seconds(1));
    const std::string newer = save(RecordKind::iphone, json::object());
    save(RecordKind::uart, json::object());
    // The uart reading is not a report, so two are listed, the iphone one first because it was
    // saved a second later.
    auto unassigned = *unassigned_reports(db);
    ASSERT_EQ(unassigned.size(), 2u);
    EXPECT_EQ(unassigned[0]["id"], newer);
    EXPECT_EQ((*repair_reports(db, order_id)).size(), 0u);
    // Before any link, Bia's order heads the repair list.
    EXPECT_EQ((*listed(db, RecordKind::repair))[0]["id"], other_order_id);

    clock.advance(std::chrono::seconds(5));
    auto linked = link_report(db, order_id, report, clock);
    ASSERT_TRUE(linked) << linked.error();
    // The answer names the order by id, customer and order number (under the key number) and
    // carries the report's data unchanged.
    EXPECT_EQ(linked->at("order"), (json{{"id", order_id}, {"customer", "Ana"}, {"number", "100"}}));
    EXPECT_EQ(linked->at("data"), (json{{"panic", "x"}}));
    // Touching the order moves it to the head of the repair list.
    EXPECT_EQ((*listed(db, RecordKind::repair))[0]["id"], order_id);
    const auto touched = updated_at(order_id);
    // Report saved 60 s after the orders, link made at 66 s: the order's updated_at is 66 and the
    // report's stays 60, hence touched - 6.
    EXPECT_EQ(updated_at(report), touched - 6) << "the report keeps its own times";

    ASSERT_TRUE(link_report(db, order_id, newer, clock));
    auto listed = *repair_reports(db, order_id);
    ASSERT_EQ(listed.size(), 2u);
    // Newest report first; the listing leaves out each report's data.
    EXPECT_EQ(listed[0]["id"], newer);
    EXPECT_EQ(listed[1]["id"], report);
    EXPECT_FALSE(listed[0].contains("data"));
    EXPECT_EQ(unassigned_reports(db)->size(), 0u);

    // Linking again to the same order writes nothing.
    clock.advance(std::chrono::seconds(30));
    auto again = link_report(db, order_id, report, clock);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *linked);
    // Thirty seconds on, the order still carries the time of the first link.
    EXPECT_EQ(updated_at(order_id), touched);

    // A report already under one order is refused for another rather than moved.
    EXPECT_EQ(link_report(db, other_order_id, report, clock).error(), "Este relatório já está vinculado a outra OS.");

    // Deleting the order returns its reports.
    ASSERT_TRUE(record_delete(db, RecordKind::repair, order_id));
    // Both reports come back unassigned: deleting the order removed only the links.
    EXPECT_EQ(unassigned_reports(db)->size(), 2u);
}

TEST_F(LinksTest, LinkAndListRefusals) {
    const std::string uart = save(RecordKind::uart, json::object());
    const std::string report = save(RecordKind::android, json::object());
    // Inserted by raw SQL with an empty customer, bypassing record_save, so link_report's own
    // check of the order's fields is reached.
    exec("INSERT INTO records VALUES('ffffffffffffffffffffffffffffffff','repair','t','',1,1,"
         "'{\"customer\":\"\",\"orderNumber\":\"9\"}')");
    struct Case {
        const char* name;
        std::string repair, report, sentence;
    };
    // Malformed ids, including one shaped like SQL, are refused before any lookup; an existing
    // record of the wrong kind answers like a missing one.
    const Case cases[] = {
        {"short repair id", "abc", report, "Registro inválido."},
        {"hostile report id", order_id, "x' OR '1'='1", "Registro inválido."},
        {"no such order", missing_id, report, "Atendimento não encontrado. Selecione outra OS."},
        {"a report is no order", report, report, "Atendimento não encontrado. Selecione outra OS."},
        {"order without a customer", "ffffffffffffffffffffffffffffffff", report,
         "Preencha o nome do cliente (até 160 caracteres) e o número da OS (até 64)."},
        {"no such report", order_id, missing_id, "Relatório não encontrado."},
        {"a reading is no report", order_id, uart, "Relatório não encontrado."},
    };
    for (const auto& c : cases) {
        auto r = link_report(db, c.repair, c.report, clock);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.sentence) << c.name;
    }
    // No refusal left a link behind.
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 0);

    // repair_reports checks the id's shape first, then refuses unknown ids and ids of non-repair
    // records with one sentence.
    EXPECT_EQ(repair_reports(db, "nope").error(), "Registro inválido.");
    EXPECT_EQ(repair_reports(db, missing_id).error(), "Registro não encontrado.");
    EXPECT_EQ(repair_reports(db, report).error(), "Registro não encontrado.");
}

TEST_F(LinksTest, AnOlderOrderWithinBoundsReceivesReports) {
    exec("INSERT INTO records VALUES('cccccccccccccccccccccccccccccccc','repair','t','',1,1,"
         "'{\"customer\":\" Caio \",\"orderNumber\":\"7\"}')");
    // The order's timestamps are 1, long before the clock's time, and attaching to it still
    // succeeds.
    auto attached = attach_report(db, "cccccccccccccccccccccccccccccccc", request_a, test_report(), clock);
    ASSERT_TRUE(attached) << attached.error();
    // The order's values are copied as stored, untrimmed.
    EXPECT_EQ(attached->at("data")["customer"], " Caio ");
}

TEST_F(LinksTest, AttachStoresTheReportLinkedAndCanBeRepeated) {
    auto first = attach_report(db, order_id, request_a, test_report(), clock);
    ASSERT_TRUE(first) << first.error();
    // The stored report takes the request id as its own id.
    EXPECT_EQ(first->at("id"), request_a);
    EXPECT_EQ(first->at("title"), "Testes");
    EXPECT_EQ(first->at("data")["customer"], "Ana");
    EXPECT_EQ(first->at("data")["orderNumber"], "100");
    EXPECT_EQ(first->at("order")["id"], order_id);
    EXPECT_EQ((*listed(db, RecordKind::repair))[0]["id"], order_id);
    const auto touched = updated_at(order_id);

    // The order's customer changes; the same request still finds its report.
    clock.advance(std::chrono::seconds(10));
    // The order is resaved 10 s later with a new customer, so its updated_at moves.
    ASSERT_TRUE(record_save(db, RecordInput{RecordKind::repair, order_id, "", "",
                                            json{{"customer", "Ana Maria"}, {"orderNumber", "100"}}},
                            clock));
    const auto resaved = updated_at(order_id);
    ASSERT_NE(resaved, touched);
    clock.advance(std::chrono::seconds(10));
    auto repeat = attach_report(db, order_id, request_a, test_report(), clock);
    ASSERT_TRUE(repeat) << repeat.error();
    // The repeat returns the stored copy, still with the customer from the first attach.
    EXPECT_EQ(repeat->at("data")["customer"], "Ana") << "a repeat writes nothing";
    EXPECT_EQ(updated_at(order_id), resaved);
    // Two orders plus the one attached report.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 1);

    struct Case {
        const char* name;
        std::string repair;
        RecordInput record;
    };
    RecordInput other_title = test_report();
    other_title.title = "Outros testes";
    RecordInput other_target = test_report();
    other_target.target = "Moto E";
    RecordInput other_kind = test_report();
    other_kind.kind = RecordKind::iphone;
    // Each case changes exactly one thing from the first request; any difference under a used
    // request id is refused.
    const Case reused[] = {
        {"another title", order_id, other_title},
        {"another target", order_id, other_target},
        {"another kind", order_id, other_kind},
        {"another order", other_order_id, test_report()},
        {"a fraction for an integer", order_id, test_report(json::array({{{"name", "tela"}, {"v", 1.0}}}))},
        {"other sections", order_id, test_report(json::array({"x"}))},
    };
    for (const auto& c : reused) {
        auto r = attach_report(db, c.repair, request_a, c.record, clock);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "Este identificador já foi usado para outro relatório.") << c.name;
    }
    // None of the refused repeats stored a record.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 3);
}

TEST_F(LinksTest, IntegerAndFractionStayApartOnRepeat) {
    // A repeat with integer 1 matches, but 1.0 does not, because integer and fraction are compared
    // as different values.
    auto with_int = test_report(json::array({{{"v", 1}}}));
    ASSERT_TRUE(attach_report(db, order_id, request_a, with_int, clock));
    EXPECT_TRUE(attach_report(db, order_id, request_a, with_int, clock));
    EXPECT_FALSE(attach_report(db, order_id, request_a, test_report(json::array({{{"v", 1.0}}})), clock));

    const char* request_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    // A second request id, used so fractions and negatives are checked on their own stored report.
    auto with_fraction = test_report(json::array({{{"v", 2.5}, {"w", -3}}}));
    ASSERT_TRUE(attach_report(db, order_id, request_b, with_fraction, clock));
    EXPECT_TRUE(attach_report(db, order_id, request_b, with_fraction, clock));
}

TEST_F(LinksTest, SameJsonValue) {
    struct Case {
        const char *a, *b;
        bool equal;
    };
    // Numbers are equal only within the same kind (1e2 parses as a fraction, unlike 100), objects
    // ignore key order, and arrays keep it.
    const Case cases[] = {
        {"1", "1", true},          {"1", "1.0", false},       {"1.0", "1.0", true},     {"-1", "-1", true},
        {"0", "-0", true},         {"2.5", "2.50", true},     {"1e2", "100", false},    {"\"1\"", "1", false},
        {"null", "false", false},  {"[1,2]", "[2,1]", false}, {"[]", "{}", false},
        {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"({"a":{"b":1}})", R"({"a":{"b":1.0}})", false},
    };
    for (const auto& c : cases) {
        auto a = parse_json(c.a), b = parse_json(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(same_json_value(*a, *b), c.equal) << c.a << " vs " << c.b;
        // Each pair is checked both ways, so equality must be symmetric.
        EXPECT_EQ(same_json_value(*b, *a), c.equal) << c.b << " vs " << c.a;
    }
    // A large unsigned integer and a negative one are never the same value.
    EXPECT_FALSE(same_json_value(json(std::uint64_t{18446744073709551615u}), json(std::int64_t{-1})));
}

TEST_F(LinksTest, AttachRefusals) {
    const std::string refused = "Selecione uma OS e ao menos um resultado de teste.";
    // Copies the default report input and applies one change to it.
    auto with = [&](auto change) {
        RecordInput r = test_report();
        change(r);
        return r;
    };
    struct Case {
        const char* name;
        std::string repair, request;
        RecordInput record;
        std::string sentence;
    };
    // Every problem with the request's shape answers the same sentence; only a missing order and
    // size have their own.
    const std::vector<Case> cases = {
        {"short repair id", "abc", request_a, test_report(), refused},
        {"hostile request id", order_id, "'; DROP TABLE records; --", test_report(), refused},
        {"record with an id", order_id, request_a, with([](RecordInput& r) { r.id = missing_id; }), refused},
        {"panic report", order_id, request_a, with([](RecordInput& r) { r.kind = RecordKind::panic; }), refused},
        {"uart reading", order_id, request_a, with([](RecordInput& r) { r.kind = RecordKind::uart; }), refused},
        {"blank title", order_id, request_a, with([](RecordInput& r) { r.title = "  "; }), refused},
        {"title with tab", order_id, request_a, with([](RecordInput& r) { r.title = "a\tb"; }), refused},
        {"target 257", order_id, request_a, with([](RecordInput& r) { r.target = std::string(257, 't'); }), refused},
        {"empty sections", order_id, request_a, test_report(json::array()), refused},
        {"sections not an array", order_id, request_a, test_report(json::object()), refused},
        {"no sections", order_id, request_a, with([](RecordInput& r) { r.data.erase("sections"); }), refused},
        {"data not an object", order_id, request_a, with([](RecordInput& r) { r.data = json::array({1}); }), refused},
        {"no such order", missing_id, request_a, test_report(), "Atendimento não encontrado. Selecione outra OS."},
        {"too large", order_id, request_a,
         with([](RecordInput& r) { r.data["blob"] = std::string(max_record_body, 'z'); }),
         "O relatório excede 20 MiB."},
    };
    for (const auto& c : cases) {
        auto r = attach_report(db, c.repair, c.request, c.record, clock);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.sentence) << c.name;
    }
    // Only the fixture's two orders remain.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 0);

    // An id taken by a record that is not a linked report: the insert's key conflict.
    const std::string saved = save(RecordKind::android, json::object());
    // The id passes the shape check, but its insert conflicts with the android record's key, so
    // the generic store sentence comes back.
    EXPECT_EQ(attach_report(db, order_id, saved, test_report(), clock).error(), store_sentence);
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 0);
}

TEST_F(LinksTest, AFailureInTheMiddleLeavesNothingBehind) {
    const std::string report = save(RecordKind::android, json::object());
    const auto before = updated_at(order_id);
    clock.advance(std::chrono::seconds(5));

    // The link cannot be written: the report inserted before it goes too.
    exec("CREATE TRIGGER refuse_link BEFORE INSERT ON repair_reports BEGIN SELECT RAISE(ABORT,'no'); END");
    // The trigger aborts every insert into repair_reports, so attach and link both fail with the
    // store sentence.
    EXPECT_EQ(attach_report(db, order_id, request_a, test_report(), clock).error(), store_sentence);
    EXPECT_EQ(link_report(db, order_id, report, clock).error(), store_sentence);
    // The attached report is gone too, so its insert was rolled back together with the failed
    // link.
    EXPECT_EQ(count(std::string("SELECT count(*) FROM records WHERE id='") + request_a + "'"), 0);
    exec("DROP TRIGGER refuse_link");

    // The order cannot be touched: neither the report nor the link stays.
    exec("CREATE TRIGGER refuse_touch BEFORE UPDATE OF updated_at ON records BEGIN SELECT RAISE(ABORT,'no'); END");
    EXPECT_EQ(attach_report(db, order_id, request_a, test_report(), clock).error(), store_sentence);
    EXPECT_EQ(link_report(db, order_id, report, clock).error(), store_sentence);
    EXPECT_EQ(count(std::string("SELECT count(*) FROM records WHERE id='") + request_a + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 0);
    // The order's updated_at is still the value read before the clock moved.
    EXPECT_EQ(updated_at(order_id), before);
    exec("DROP TRIGGER refuse_touch");

    // And the connection is usable afterwards: no transaction was left open.
    ASSERT_TRUE(attach_report(db, order_id, request_a, test_report(), clock));
    ASSERT_TRUE(link_report(db, order_id, report, clock));
    // Once both triggers are dropped, attach and link succeed, making two links.
    EXPECT_EQ(count("SELECT count(*) FROM repair_reports"), 2);
}

TEST_F(LinksTest, AWriterHoldingTheStoreMakesTheOtherWaitThenFail) {
    auto other = open_workspace_store(local.root() / "ws");
    ASSERT_TRUE(other);
    // Gives the second connection a 50 ms busy timeout so the wait ends quickly.
    ASSERT_TRUE(other->busy_timeout(50));
    // An immediate transaction on the fixture's connection holds the write lock until the test
    // ends.
    auto held = Transaction::immediate(db);
    ASSERT_TRUE(held);
    const std::string report = "9999999999999999999999999999999a";
    // The store sentence, not the missing-report one, shows that the lock is asked for before the
    // report is looked up.
    EXPECT_EQ(link_report(*other, order_id, report, clock).error(), store_sentence);
}

} // namespace
} // namespace vade
