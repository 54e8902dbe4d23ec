/*
 * Drives the record operations end to end through the fixture's `handle`, against a real workspace
 * store: save, get, list, link and attach reports to repair orders, and delete. A request is a
 * JSON object that names an operation. The answer is an expected value whose error is the sentence
 * shown to the technician. Helpers open the technician's store directly to count or change rows,
 * so a test can check what a refused request left behind. The fixture's scripted gate and dialogs
 * let a test change the session or the confirmation answer partway through a request, and the
 * gate's check counter shows where the road re-checks the session.
 */
#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "records/store.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

using testing::FakeShell;
using testing::ScopedLocalAppData;
using testing::ScriptedGate;

// The technician the session is set to. `store()` opens the workspace directory kept under this
// name.
constexpr const char* tech = "tec-1";
// A well-formed 32-hex-digit id that no saved record carries. It is used wherever a lookup must
// fail as not found rather than as invalid.
constexpr const char* missing_id = "0123456789abcdef0123456789abcdef";
// The sentence expected whenever the session changes while an operation is under way.
constexpr const char* session_ended_text = "A sessão foi encerrada durante a operação.";

struct RecordArms : ::testing::Test, testing::WorkbenchFixture<> {
    std::expected<json, std::string> call(const json& request) { return handle(request); }

    // Expects the save to succeed and returns the record as the road answered it. On failure it
    // returns an empty json, so later comparisons fail instead of crashing.
    json save(const json& record) {
        auto r = call(json{{"operation", "record_save"}, {"record", record}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : json();
    }
    std::expected<json, std::string> get(const char* kind, const std::string& id) {
        return call(json{{"operation", "record_get"}, {"kind", kind}, {"id", id}});
    }
    // The target is fixed. A null `id` asks for a new record, while a given id must already exist.
    static json record(const char* kind, json title, json data, json id = nullptr) {
        return json{{"kind", kind}, {"id", std::move(id)}, {"title", std::move(title)}, {"target", "Moto G"},
                    {"data", std::move(data)}};
    }
    // Opens the technician's workspace store directly, outside the request path. It dereferences
    // the result without checking it.
    Database store() { return std::move(*open_workspace_store(workspace_dir(*app_data_dir(), tech))); }
    // Runs a query that yields one row with one integer column and returns that integer. The
    // connection closes when `count` returns.
    std::int64_t count(const char* sql) {
        auto db = store();
        auto st = db.prepare(sql);
        EXPECT_TRUE(st && *st->step());
        return *st->column_int(0);
    }
};

TEST_F(RecordArms, EveryKindRoundTripsThroughTheRoad) {
    for (const char* kind : {"uart", "android", "iphone", "panic", "component", "pin"}) {
        // The title is sent with blanks around it. The saved record comes back trimmed and, for
        // non-repair kinds, without an `order` member.
        json saved = save(record(kind, " Leitura ", {{"v", 1}, {"f", 0.5}}));
        EXPECT_EQ(saved["title"], "Leitura") << kind;
        EXPECT_FALSE(saved.contains("order")) << kind;
        auto got = get(kind, saved["id"]);
        ASSERT_TRUE(got) << kind << got.error();
        // `get` returns exactly what `save` answered.
        EXPECT_EQ(*got, saved);
        auto list = call(json{{"operation", "records_list"}, {"kind", kind}});
        ASSERT_TRUE(list);
        // Each kind has its own list, so each list holds only the one record saved for that kind
        // in this loop.
        ASSERT_EQ(list->size(), 1u);
        // List rows leave out `data` and `order`.
        EXPECT_FALSE((*list)[0].contains("data"));
        EXPECT_FALSE((*list)[0].contains("order"));
    }
    json order = save(record("repair", "", {{"customer", "Ana"}, {"orderNumber", "123"}}));
    // A repair saved with an empty title gets one built from its data: orderNumber 123 becomes "OS
    // 123", then a middle dot, then the customer.
    EXPECT_EQ(order["title"], "OS 123 \u00B7 Ana");
    // A repair's `order` member carries the record's own id.
    EXPECT_EQ(order["order"]["id"], order["id"]);
    EXPECT_EQ(*get("repair", order["id"]), order);
}

TEST_F(RecordArms, RefusalsAnswerTheirSentence) {
    // Three stored records that the cases below refer to or must leave untouched: an order, a
    // reading and a report.
    json order = save(record("repair", "", {{"customer", "Ana"}, {"orderNumber", "1"}}));
    json reading = save(record("uart", "UART", json::object()));
    json report = save(record("android", "Relatório", json::object()));
    const json sections = json::array({{{"name", "tela"}}});
    struct Case {
        const char* name;
        json request;
        const char* sentence;
    };
    // The id cases show the order of checks: a quoted SQL fragment and a 1 MiB id are refused as
    // invalid before any lookup, while a well-formed unknown id gets not found. A data string of
    // 20 MiB minus one byte is still refused, so the 20 MiB limit counts more than the raw string.
    // Linking a uart reading as a report answers report not found, and a malformed repair id is
    // refused as invalid before the order is looked up.
    const Case cases[] = {
        {"get with a bad id", {{"operation", "record_get"}, {"kind", "uart"}, {"id", "'; DROP TABLE records; --"}},
         "Registro inválido."},
        {"get with an id of 1 MiB", {{"operation", "record_get"}, {"kind", "uart"}, {"id", std::string(1 << 20, 'a')}},
         "Registro inválido."},
        {"get of nothing", {{"operation", "record_get"}, {"kind", "uart"}, {"id", missing_id}},
         "Registro não encontrado."},
        {"order without customer",
         {{"operation", "record_save"}, {"record", record("repair", "", {{"orderNumber", "2"}})}},
         "Preencha o nome do cliente (até 160 caracteres) e o número da OS (até 64)."},
        {"order number taken",
         {{"operation", "record_save"}, {"record", record("repair", "", {{"customer", "B"}, {"orderNumber", "1"}})}},
         "Já existe um atendimento com este número de OS."},
        {"title with a line break", {{"operation", "record_save"}, {"record", record("pin", "a\n", 1)}},
         "Preencha o título e a identificação do registro."},
        {"title of 1 MiB", {{"operation", "record_save"}, {"record", record("pin", std::string(1 << 20, 'x'), 1)}},
         "Preencha o título e a identificação do registro."},
        {"title not UTF-8", {{"operation", "record_save"}, {"record", record("pin", "caf\xc3\x28", 1)}},
         "Preencha o título e a identificação do registro."},
        {"body over 20 MiB",
         {{"operation", "record_save"}, {"record", record("pin", "t", std::string(20 * 1024 * 1024 - 1, 'x'))}},
         "O registro excede 20 MiB."},
        {"save under an unknown id", {{"operation", "record_save"}, {"record", record("pin", "t", 1, missing_id)}},
         "Registro não encontrado."},
        {"reports of nothing", {{"operation", "repair_reports"}, {"repair_id", missing_id}},
         "Registro não encontrado."},
        {"link to no order", {{"operation", "link_report"}, {"repair_id", missing_id}, {"report_id", report["id"]}},
         "Atendimento não encontrado. Selecione outra OS."},
        {"link a reading", {{"operation", "link_report"}, {"repair_id", order["id"]}, {"report_id", reading["id"]}},
         "Relatório não encontrado."},
        {"link with a bad id", {{"operation", "link_report"}, {"repair_id", "x"}, {"report_id", report["id"]}},
         "Registro inválido."},
        {"attach without sections",
         {{"operation", "attach_report"}, {"repair_id", order["id"]}, {"request_id", missing_id},
          {"record", record("android", "T", json::object())}},
         "Selecione uma OS e ao menos um resultado de teste."},
        {"attach too large",
         {{"operation", "attach_report"}, {"repair_id", order["id"]}, {"request_id", missing_id},
          {"record", record("android", "T", {{"sections", sections}, {"b", std::string(20 * 1024 * 1024, 'x')}})}},
         "O relatório excede 20 MiB."},
    };
    // Each case must fail, and with exactly its sentence.
    for (const auto& c : cases) {
        auto r = call(c.request);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.sentence) << c.name;
    }
    // Only the three setup records exist, so none of the refused requests wrote one.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 3);
    EXPECT_EQ(*get("uart", reading["id"]), reading);

    // The two sentences that need a prior link or attach.
    const json attach{{"operation", "attach_report"}, {"repair_id", order["id"]}, {"request_id", missing_id},
                      {"record", record("android", "T", {{"sections", sections}})}};
    // `missing_id` is used as the request id here. The attached report is then stored under it, as
    // the link refusal below relies on.
    ASSERT_TRUE(call(attach));
    json reused = attach;
    reused["record"]["title"] = "Outro";
    // Reusing a request id with a different record is refused. Sending the same record again is
    // answered instead, as `OrderLinksThroughTheRoad` shows.
    EXPECT_EQ(call(reused).error(), "Este identificador já foi usado para outro relatório.");
    json other = save(record("repair", "", {{"customer", "C"}, {"orderNumber", "2"}}));
    // The report under `missing_id` is already linked to the first order, so linking it to a
    // second order is refused.
    EXPECT_EQ(call(json{{"operation", "link_report"}, {"repair_id", other["id"]}, {"report_id", missing_id}}).error(),
              "Este relatório já está vinculado a outra OS.");
}

TEST_F(RecordArms, OrderLinksThroughTheRoad) {
    json order = save(record("repair", "", {{"customer", "Ana"}, {"orderNumber", "OS-9"}}));
    json report = save(record("panic", "Pânico", {{"log", "x"}}));
    auto unassigned = call(json{{"operation", "unassigned_reports"}});
    ASSERT_TRUE(unassigned);
    // Only the panic report is unassigned. The repair order itself is not listed.
    ASSERT_EQ(unassigned->size(), 1u);

    auto linked = call(json{{"operation", "link_report"}, {"repair_id", order["id"]}, {"report_id", report["id"]}});
    ASSERT_TRUE(linked) << linked.error();
    // The link answer carries the order, including its number.
    EXPECT_EQ(linked->at("order")["number"], "OS-9");
    EXPECT_EQ(call(json{{"operation", "unassigned_reports"}})->size(), 0u);

    const json attach{{"operation", "attach_report"}, {"repair_id", order["id"]},
                      {"request_id", "ABCDEF0123456789ABCDEF0123456789"},
                      {"record", record("iphone", "Testes", {{"sections", {1, 2.0}}})}};
    auto attached = call(attach);
    ASSERT_TRUE(attached) << attached.error();
    // The attached report's data gains the order's customer, although the record sent had only
    // sections.
    EXPECT_EQ(attached->at("data")["customer"], "Ana");
    auto repeated = call(attach);
    ASSERT_TRUE(repeated) << repeated.error();
    // The same attach sent again, with the same request id and record, answers the same report and
    // creates no second one.
    EXPECT_EQ(*repeated, *attached);

    auto listed = call(json{{"operation", "repair_reports"}, {"repair_id", order["id"]}});
    ASSERT_TRUE(listed);
    // Two reports: the linked panic report and the one attach, with the repeat adding none.
    EXPECT_EQ(listed->size(), 2u);
}

TEST_F(RecordArms, AttachIsAtomicThroughTheRoad) {
    json order = save(record("repair", "", {{"customer", "Ana"}, {"orderNumber", "5"}}));
    // The trigger makes every insert into repair_reports fail, so the attach fails after it would
    // have stored its report.
    ASSERT_TRUE(store().exec(
        "CREATE TRIGGER refuse_link BEFORE INSERT ON repair_reports BEGIN SELECT RAISE(ABORT,'no'); END"));
    auto r = call(json{{"operation", "attach_report"}, {"repair_id", order["id"]}, {"request_id", missing_id},
                       {"record", record("android", "T", {{"sections", {1}}})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Não foi possível acessar os dados desta bancada.");
    // Only the order remains, so the report insert made during the failed attach was rolled back
    // with it.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 1);
    EXPECT_EQ(*get("repair", order["id"]), order);
}

TEST_F(RecordArms, DeleteAsksFirstAndADeclineDeletesNothing) {
    json kept = save(record("uart", "UART", json::object()));
    const json del{{"operation", "record_delete"}, {"kind", "uart"}, {"id", kept["id"]}};
    auto& dialogs = shell.scripted_dialogs();

    // The scripted dialog answers no.
    dialogs.push(false);
    EXPECT_EQ(call(del).error(), "Operação cancelada.");
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].title, "Excluir registro");
    EXPECT_EQ(dialogs.asked()[0].text, "Este registro será excluído desta bancada.");
    // A string pushed in place of an answer stands for the dialog itself failing. It gets its own
    // sentence, and nothing is deleted.
    dialogs.push(std::string("no display"));
    EXPECT_EQ(call(del).error(), "Não foi possível confirmar a operação.");
    EXPECT_TRUE(get("uart", kept["id"]));

    // The session ends while the dialog is open: nothing is deleted.
    dialogs.push(true);
    // Resetting the count makes `n` count this call's checks only. The sign-out at the fourth
    // check comes after the dialog is answered yes, and the deletion is still refused.
    gate->checks = 0;
    gate->on_check = [&](int n) {
        if (n == 4) gate->set(SessionStatus::signed_out, std::nullopt);
    };
    EXPECT_EQ(call(del).error(), session_ended_text);
    gate->on_check = nullptr;
    // Restore the session for the rest of the test.
    gate->set(SessionStatus::ready, tech);
    EXPECT_TRUE(get("uart", kept["id"]));

    // A malformed id is refused only once the technician confirmed.
    const auto asked = dialogs.asked().size();
    dialogs.push(true);
    EXPECT_EQ(call(json{{"operation", "record_delete"}, {"kind", "uart"}, {"id", "x"}}).error(), "Registro inválido.");
    // The dialog count grew by one, so the question came before the id check.
    EXPECT_EQ(dialogs.asked().size(), asked + 1);

    dialogs.push(true);
    auto deleted = call(del);
    ASSERT_TRUE(deleted) << deleted.error();
    // A successful delete answers null.
    EXPECT_EQ(*deleted, json(nullptr));
    EXPECT_EQ(get("uart", kept["id"]).error(), "Registro não encontrado.");
}

TEST_F(RecordArms, AFullStoreGivesItsSentenceAndIsOpenedAfreshAfterwards) {
    save(record("uart", "A", json::object()));
    {
        // The one kept connection is made full, as a full disk would.
        auto kept = state.store.lease_kept(workspace_dir(*app_data_dir(), tech));
        ASSERT_TRUE(kept);
        ASSERT_TRUE((*kept)->exec("PRAGMA max_page_count=1;"));
    }
    const json big = json{{"operation", "record_save"},
                          {"record", record("uart", "B", json{{"log", std::string(200'000, 'x')}})}};
    auto full = call(big);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Não foi possível acessar os dados desta bancada.");
    // The failed save left only the first record.
    EXPECT_EQ(count("SELECT count(*) FROM records"), 1);
    auto again = call(big);
    // The same save then succeeds. The road must therefore have dropped the full connection and
    // opened one without the per-connection page limit.
    EXPECT_TRUE(again) << again.error();
}

TEST_F(RecordArms, StoreFailuresPassTheFinalRecheckButDeleteFailuresDoNot) {
    // record_get: gate, road re-check, the job's re-check, the task fails, then the road's final re-check.
    gate->on_check = [&](int n) {
        // From the fourth check on, the session belongs to another technician. The bad id makes
        // the task fail, and the final re-check turns that failure into the session-ended
        // sentence.
        if (n >= 4) gate->set(SessionStatus::ready, "tec-2");
    };
    EXPECT_EQ(get("uart", "bad").error(), session_ended_text);

    gate->set(SessionStatus::ready, tech);
    gate->checks = 0;
    gate->on_check = [&](int n) {
        // The same holds after a sign-out, for a list that fails at that point.
        if (n >= 4) gate->set(SessionStatus::signed_out, std::nullopt);
    };
    EXPECT_EQ(call(json{{"operation", "records_list"}, {"kind", "pin"}}).error(), session_ended_text);

    // record_delete's own failure goes out as it is.
    gate->set(SessionStatus::ready, tech);
    gate->checks = 0;
    gate->on_check = [&](int n) {
        // The sign-out would take effect only from the sixth check.
        if (n >= 6) gate->set(SessionStatus::signed_out, std::nullopt);
    };
    shell.scripted_dialogs().push(true);
    EXPECT_EQ(call(json{{"operation", "record_delete"}, {"kind", "pin"}, {"id", missing_id}}).error(),
              "Registro não encontrado.");
    // The call makes five checks, so the sign-out never fires and the not-found sentence goes out
    // as it is. No re-check follows the delete's own failure, or the count would reach six.
    EXPECT_EQ(gate->checks, 5);
}

} // namespace
} // namespace vade
