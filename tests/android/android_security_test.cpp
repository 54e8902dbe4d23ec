/*
 * Tests the security analysis of an Android phone over a scripted phone: the strict reading of
 * agent replies, label cleaning, the paged inventory reading and the full analysis. The helpers
 * build the exact shell lines the analysis sends, content queries for the agent's health and its
 * app pages, and the replies it expects, each a Row line carrying Base64 JSON. A full analysis
 * reads the current user, runs each security probe, asks the agent's health, pages the inventory
 * under one snapshot id and makes one last call; the tests check the observations, the metadata
 * and the sequence of shell calls.
 */
#include "android/android_security.h"

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "android/agent_inventory.h"
#include "android/scripted_phone.h"
#include "base/base64.h"

namespace vade {
namespace {

using testing::phone;
using testing::ScriptedPhone;
using testing::shell;

// The 64-character lowercase inventory id that each page of one reading must carry.
const std::string snapshot_a(64, 'a');
const std::string health_line = "content query --user 0 --uri 'content://com.korvanthel.ruzozivev.agent/health'";

// Wraps a payload as the content query prints it: a Row header, then payload= and the Base64 of
// the compact JSON.
std::string row(const json& payload) {
    return "Row: 0 payload=" + base64_encode(payload.dump()) + "\n";
}
// The first page is asked without a snapshot; later pages add the id the first page returned, with
// limit 50 on every page.
std::string page_line(std::uint64_t offset, bool snapshot, const std::string& id = snapshot_a) {
    return "content query --user 0 --uri 'content://com.korvanthel.ruzozivev.agent/apps?offset=" +
           std::to_string(offset) + "&limit=50" + (snapshot ? "&snapshot=" + id : "") + "'";
}
json apps_named(int from, int count) {
    json apps = json::array();
    for (int i = from; i < from + count; ++i) apps.push_back({{"packageName", "com.example.app" + std::to_string(i)}});
    return apps;
}
// A discarded json for next leaves nextOffset out, which marks the last page.
json page(std::uint64_t offset, json apps, json next, std::uint64_t total = 120, const std::string& id = snapshot_a) {
    json p = {{"schema", 1}, {"userId", 0}, {"inventoryId", id}, {"total", total}, {"offset", offset},
              {"apps", std::move(apps)}};
    if (!next.is_discarded()) p["nextOffset"] = std::move(next);
    return p;
}
const json health = {{"schema", 1}, {"userId", 0}, {"version", "1.4.0"}};

// Probes carry a {} where the user id goes; the first one is filled with 0.
std::string probe_in_user_zero(std::string_view probe) {
    std::string line(probe);
    if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, "0");
    return line;
}

// Every probe but the user query answers "out" with exit 0; the tests register the user query and
// the agent lines themselves.
void all_probes_answer(ScriptedPhone& p) {
    for (auto probe : security_probes)
        if (probe != "am get-current-user") p.tools.on(shell + probe_in_user_zero(probe), "out", 0, "");
}

// A phone in user 0 with every probe, the agent's health and a one-page
// inventory of 20 apps answering, except the lines of `answers`, which
// answer as given (in sequence when a line comes more than once).
std::unique_ptr<ScriptedPhone> phone_answering(
    const std::vector<std::pair<std::string, ScriptedPhone::Answer>>& answers) {
    // A line present in answers never gets its default, because the fallback skips it, so only the
    // given answers reply to it.
    auto p = std::make_unique<ScriptedPhone>(false);
    std::set<std::string> given;
    for (const auto& a : answers) given.insert(a.first);
    auto fallback = [&](const std::string& line, ScriptedPhone::Answer answer) {
        if (!given.contains(line)) p->tools.on(shell + line, std::move(answer));
    };
    fallback("am get-current-user", ToolOutput{0, "0\n", ""});
    for (auto probe : security_probes)
        if (probe != "am get-current-user") fallback(probe_in_user_zero(probe), ToolOutput{0, "out", ""});
    fallback(health_line, ToolOutput{0, row(health), ""});
    // Default inventory: one page of 20 apps, total 20, no nextOffset.
    fallback(page_line(0, false), ToolOutput{0, row(page(0, apps_named(0, 20), json(json::value_t::discarded), 20)), ""});
    for (const auto& [line, answer] : answers) p->tools.on(shell + line, answer);
    return p;
}

TEST(AgentResponse, ReadStrictly) {
    // The Base64 of a payload for user 10, the user the parser is told to expect below.
    const std::string ok = base64_encode(R"({"schema":1,"userId":10,"x":[1]})");
    struct Case {
        const char* name;
        std::string out;
        std::expected<std::string, std::string> got;
    };
    // The token must start the text or follow white space, Unicode spaces included; 2097153 bytes,
    // just over 2 MiB, fail outright; Base64 padding is required; and the JSON must be an object
    // whose schema is the integer 1 and whose userId equals the expected user.
    const Case cases[] = {
        {"row header ignored", "Row: 0 payload=" + ok + "\n", R"({"schema":1,"userId":10,"x":[1]})"},
        {"other white space", "\u3000payload=" + ok + "\u2028", R"({"schema":1,"userId":10,"x":[1]})"},
        {"over 2 MiB", std::string(2097153, ' '), std::unexpected("Resposta do agente excede o limite.")},
        {"no token", "No result found.\n", std::unexpected("O agente não forneceu uma resposta válida.")},
        {"token inside a word", "xpayload=" + ok, std::unexpected("O agente não forneceu uma resposta válida.")},
        {"two tokens", "payload=" + ok + " payload=" + ok, std::unexpected("Resposta duplicada do agente.")},
        {"not Base64", "payload=eyJz*", std::unexpected("Resposta do agente inválida.")},
        {"no padding", "payload=" + ok.substr(0, ok.find('=')), std::unexpected("Resposta do agente inválida.")},
        {"not JSON", "payload=" + base64_encode("{schema:1}"), std::unexpected("Resposta do agente inválida.")},
        {"other user", "payload=" + base64_encode(R"({"schema":1,"userId":0})"),
         std::unexpected("O perfil ou protocolo do agente mudou. Analise novamente.")},
        {"schema 1.0", "payload=" + base64_encode(R"({"schema":1.0,"userId":10})"),
         std::unexpected("O perfil ou protocolo do agente mudou. Analise novamente.")},
        {"array", "payload=" + base64_encode("[1]"),
         std::unexpected("O perfil ou protocolo do agente mudou. Analise novamente.")},
    };
    for (const auto& c : cases) {
        auto got = parse_agent_response(c.out, 10);
        if (c.got) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(got->dump(), *c.got) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.got.error()) << c.name;
        }
    }
}

TEST(CleanLabel, DropsControlAndDirectionCharacters) {
    // Direction override and isolate marks, line feed, NEL and DEL are removed; the limit counts
    // characters, so three two-byte letters fit a limit of 3.
    EXPECT_EQ(clean_label("Banco\u202E\nSeguro\u2066\u0085\u007F!", 256), "BancoSeguro!");
    EXPECT_EQ(clean_label(std::string(300, 'a'), 256), std::string(256, 'a'));
    EXPECT_EQ(clean_label("çãé\tõ", 3), "çãé");
    // A label made only of direction marks cleans to an empty string.
    EXPECT_EQ(clean_label("\u202A\u202B", 256), "");
}

// Each inconsistency of a page, against a reading whose first page held
// apps 0..49 of 120 under snapshot_a.
TEST(InventoryReading, PagesThatDoNotFit) {
    constexpr const char* changed = "O inventário do agente mudou ou está incompleto. Analise novamente.";
    // The second page as it should be: offset 50, apps 50..99, nextOffset 100, total 120.
    json second = page(50, apps_named(50, 50), 100);
    auto with = [&](const char* key, json value) {
        json p = second;
        p[key] = std::move(value);
        return p;
    };
    json dup = second;
    dup["apps"][3]["packageName"] = "com.example.app0";
    json bad_name = second;
    bad_name["apps"][0]["packageName"] = "com.x;reboot";
    json bad_label = second;
    bad_label["apps"][0]["label"] = 5;
    json no_total = second;
    no_total.erase("total");
    struct Case {
        const char* name;
        json page;
        const char* error;
    };
    // Id, total, offset and page-size mismatches give the changed-inventory sentence, an id of the
    // wrong length or case included; wrong types or a missing total give the invalid-page
    // sentence; a repeated or shell-like package gives the app-list sentence; a nextOffset going
    // back to 50, equal to the total, or null before the total is reached gives the paging
    // sentence.
    const Case cases[] = {
        {"other id", with("inventoryId", std::string(64, 'b')), changed},
        {"upper-case id", with("inventoryId", std::string(63, 'a') + "A"), changed},
        {"63 characters", with("inventoryId", std::string(63, 'a')), changed},
        {"other total", with("total", 121), changed},
        {"wrong offset", with("offset", 49), changed},
        {"51 apps", with("apps", apps_named(50, 51)), changed},
        {"past the total", page(50, apps_named(50, 50), 100, 60), changed},
        {"negative offset", with("offset", -1), "Página do agente inválida."},
        {"fractional total", with("total", 120.0), "Página do agente inválida."},
        {"no total", no_total, "Página do agente inválida."},
        {"label not text", bad_label, "Página do agente inválida."},
        {"app not an object", with("apps", json::array({"com.a"})), "Página do agente inválida."},
        {"repeated package", dup, "Lista de aplicativos inválida ou duplicada."},
        {"hostile package", bad_name, "Lista de aplicativos inválida ou duplicada."},
        {"next offset back", with("nextOffset", 50), "A paginação do agente ficou incompleta."},
        {"next offset at the total", with("nextOffset", 120), "A paginação do agente ficou incompleta."},
        {"last page short", with("nextOffset", nullptr), "A paginação do agente ficou incompleta."},
    };
    for (const auto& c : cases) {
        InventoryReading reading;
        // Each case starts from a fresh reading whose first page, apps 0..49 of 120 with next 50,
        // is accepted.
        ASSERT_TRUE(reading.add_page(page(0, apps_named(0, 50), 50)));
        auto got = reading.add_page(c.page);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
    InventoryReading empty;
    // A first page with total 0, no apps and no nextOffset completes the reading at once.
    ASSERT_TRUE(empty.add_page(page(0, json::array(), json(json::value_t::discarded), 0)));
    EXPECT_TRUE(empty.complete());
}

TEST(AndroidSecurity, InventoryOfThreePagesWithTheSnapshotFromTheSecondOn) {
    ScriptedPhone p;
    all_probes_answer(p);
    json first = page(0, apps_named(0, 50), 50);
    // App 0 gets a label with a direction override and a newline, launcher false and a null
    // bootStart; app 1 gets a null label and both flags true.
    first["apps"][0] = {{"packageName", "com.bank"}, {"label", "Banco\u202E\nX"}, {"launcher", false},
                        {"bootStart", nullptr}};
    first["apps"][1]["label"] = nullptr;
    first["apps"][1]["launcher"] = true;
    first["apps"][1]["bootStart"] = true;
    p.tools.on(shell + health_line, row(health));
    p.tools.on(shell + page_line(0, false), row(first));
    p.tools.on(shell + page_line(50, true), row(page(50, apps_named(50, 50), 100)));
    p.tools.on(shell + page_line(100, true), row(page(100, apps_named(100, 20), json(json::value_t::discarded))));

    // The third argument asks for the agent's inventory.
    auto got = analyze_android_security(p, phone, true);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["serial"], "R58M31ABCDE");
    const auto& obs = (*got)["observations"];
    // One observation per probe, each with its command, user filled in, and the tool's result as
    // code, stderr, stdout.
    ASSERT_EQ(obs.size(), 14u);
    EXPECT_EQ(obs[1]["command"], "pm list packages -i --user 0");
    EXPECT_EQ(obs[1]["result"], (json{{"code", 0}, {"stderr", ""}, {"stdout", "out"}}));
    EXPECT_EQ(obs[13]["command"], "am get-current-user");
    const auto& apps = (*got)["metadata"];
    ASSERT_EQ(apps.size(), 120u);
    // Agent flags come back under agent-prefixed keys, the label cleaned, and null fields left
    // out.
    EXPECT_EQ(apps[0], (json{{"agentLauncher", false}, {"label", "BancoX"}, {"packageName", "com.bank"}}));
    EXPECT_EQ(apps[1], (json{{"agentBootStart", true}, {"agentLauncher", true}, {"packageName", "com.example.app1"}}));
    EXPECT_EQ(apps[119], (json{{"packageName", "com.example.app119"}}));

    auto calls = p.shell_calls();
    // One call, the 14 probes, the health query, the three pages and one last call, so calls 16 to
    // 18 are the pages, only the first without a snapshot.
    ASSERT_EQ(calls.size(), 1u + 14 + 1 + 3 + 1);
    EXPECT_EQ(calls[16], page_line(0, false));
    EXPECT_EQ(calls[17], page_line(50, true));
    EXPECT_EQ(calls[18], page_line(100, true));
    // Each call uses a timeout of either 10 or 20.
    for (auto t : p.tools.timeouts) EXPECT_TRUE(t == 20 || t == 10) << t;
}

TEST(AndroidSecurity, WithoutAnAgentOrWithoutAskingForOne) {
    using A = testing::ScriptedTools::Answer;
    // A provider error text, a non-zero exit and a runner failure on the health query all count as
    // no agent; with_agent false skips the health query altogether.
    const struct {
        const char* name;
        A health;
        bool with_agent;
    } cases[] = {
        {"not installed", ToolOutput{0, "Error while accessing provider:com.korvanthel.ruzozivev.agent\n", ""}, true},
        {"exit 1", ToolOutput{1, row(health), ""}, true},
        {"runner failure", std::unexpected(std::string("A ferramenta excedeu o tempo de resposta.")), true},
        {"refresh reading", ToolOutput{0, row(health), ""}, false},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        all_probes_answer(p);
        // dumpsys package fails in the runner; its observation records code 1 with a fixed stderr
        // instead of ending the analysis.
        p.tools.replace(std::string(shell) + "dumpsys package", std::unexpected(std::string("A resposta excedeu o limite.")));
        p.tools.on(shell + health_line, c.health);
        auto got = analyze_android_security(p, phone, c.with_agent);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ((*got)["metadata"], json::array()) << c.name;
        EXPECT_EQ((*got)["observations"][3]["result"],
                  (json{{"code", 1}, {"stderr", "Coleta indisponível."}, {"stdout", ""}}))
            << c.name;
        auto calls = p.shell_calls();
        // 16 calls without the health query, 17 with it, and no app page in either case.
        EXPECT_EQ(calls.size(), c.with_agent ? 17u : 16u) << c.name;
        for (const auto& call : calls) EXPECT_FALSE(call.find("apps?") != std::string::npos) << c.name;
    }
}

// Every sentence that ends a reading, each with the answers that cause it.
TEST(AndroidSecurity, RefusalsEndTheReadingWithTheirSentence) {
    const json first = page(0, apps_named(0, 50), 50);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, ScriptedPhone::Answer>> answers;
        std::string error;
    };
    // Shorthand for a reply with the given stdout and exit code.
    auto out = [](std::string text, int code = 0) { return ScriptedPhone::Answer(ToolOutput{code, text, ""}); };
    // Unparseable user text is unavailable while 100001 is invalid; a 33-character or missing
    // version is refused; a page's non-zero exit gives the refusal sentence with its code; a
    // runner error passes through unchanged; and a later user read of 10 after 0 ends the reading.
    const Case cases[] = {
        {"user unreadable", {{"am get-current-user", out("0; reboot\n")}}, "Perfil Android indisponível."},
        {"user above 100000", {{"am get-current-user", out("100001\n")}}, "Perfil Android inválido."},
        {"version too long", {{health_line, out(row({{"schema", 1}, {"userId", 0}, {"version", std::string(33, '1')}}))}},
         "Versão do agente inválida."},
        {"version missing", {{health_line, out(row({{"schema", 1}, {"userId", 0}}))}}, "Versão do agente inválida."},
        {"health of another user", {{health_line, out(row({{"schema", 1}, {"userId", 10}, {"version", "1"}}))}},
         "O perfil ou protocolo do agente mudou. Analise novamente."},
        {"page refused", {{page_line(0, false), out("", 1)}},
         "A ferramenta recusou a operação (código 1). Confira cabo, confiança e permissões."},
        {"page times out", {{page_line(0, false), std::unexpected(std::string("A ferramenta excedeu o tempo de resposta."))}},
         "A ferramenta excedeu o tempo de resposta."},
        {"page not Base64", {{page_line(0, false), out("Row: 0 payload=not*base64\n")}}, "Resposta do agente inválida."},
        {"page over 2 MiB", {{page_line(0, false), out(row(first) + std::string(2097152, ' '))}},
         "Resposta do agente excede o limite."},
        {"page without payload", {{page_line(0, false), out("No result found.\n")}},
         "O agente não forneceu uma resposta válida."},
        {"page missing apps", {{page_line(0, false), out(row(json{{"schema", 1}, {"userId", 0}}))}},
         "Página do agente inválida."},
        {"snapshot changes",
         {{page_line(0, false), out(row(first))},
          {page_line(50, true), out(row(page(50, apps_named(50, 50), 100, 120, std::string(64, 'c'))))}},
         "O inventário do agente mudou ou está incompleto. Analise novamente."},
        {"user changed at the end", {{"am get-current-user", out("0\n")}, {"am get-current-user", out("10\n")}},
         "O perfil Android mudou durante a leitura."},
    };
    for (const auto& c : cases) {
        auto p = phone_answering(c.answers);
        auto got = analyze_android_security(*p, phone, true);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

TEST(AndroidSecurity, PageLimitAndAnEmptyInventory) {
    ScriptedPhone p;
    all_probes_answer(p);
    p.tools.on(shell + health_line, row(health));
    // Each page brings one app and announces the next, up to 5000 apps.
    for (int i = 0; i < 100; ++i)
        p.tools.on(shell + page_line(i, i > 0), row(page(i, apps_named(i, 1), i + 1, 5000)));
    // After 100 pages the reading stops with the page-limit sentence although nextOffset still
    // points ahead; the count shows 100 page calls after the 16 earlier ones and no last call.
    EXPECT_EQ(analyze_android_security(p, phone, true).error(), "O inventário do agente excedeu o limite de páginas.");
    EXPECT_EQ(p.shell_calls().size(), 1u + 14 + 1 + 100);

    ScriptedPhone q;
    all_probes_answer(q);
    q.tools.on(shell + health_line, row(health));
    // An agent reporting total 0 on its first page gives empty metadata, not an error.
    q.tools.on(shell + page_line(0, false), row(page(0, json::array(), json(json::value_t::discarded), 0)));
    auto got = analyze_android_security(q, phone, true);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["metadata"], json::array());
}

// The recorded agents of the road tests, answered in-process: each gives
// its inventory or its sentence, and nothing the phone sent that a shell
// would read as a command comes back on a command line.
TEST(AndroidSecurity, RecordedAgents) {
    // Fixtures live under the test data directory the build passes as VADE_TEST_DATA_DIR.
    const std::filesystem::path data = std::filesystem::path(VADE_TEST_DATA_DIR) / "android";
    struct Case {
        const char* fixture;
        std::expected<std::size_t, std::string> apps;
    };
    const Case cases[] = {
        {"agent-none.table", 0u},
        {"agent-120-apps.table", 120u},
        {"agent-snapshot-changes.table",
         std::unexpected("O inventário do agente mudou ou está incompleto. Analise novamente.")},
        {"agent-not-base64.table", std::unexpected("Resposta do agente inválida.")},
        {"agent-2mib-plus-one.table", std::unexpected("Resposta do agente excede o limite.")},
        {"agent-hostile-snapshot.table",
         std::unexpected("O inventário do agente mudou ou está incompleto. Analise novamente.")},
        {"agent-hostile-package.table", std::unexpected("Lista de aplicativos inválida ou duplicada.")},
    };
    for (const auto& c : cases) {
        ScriptedPhone p;
        // The shared probe answers load first, then the fixture's agent answers.
        testing::load_table(p.tools, data / "security-probes.table");
        testing::load_table(p.tools, data / c.fixture);
        auto got = analyze_android_security(p, phone, true);
        if (c.apps) {
            ASSERT_TRUE(got) << c.fixture << ": " << got.error();
            EXPECT_EQ((*got)["metadata"].size(), *c.apps) << c.fixture;
        } else {
            EXPECT_EQ(got, std::unexpected(c.apps.error())) << c.fixture;
        }
        // Whatever a fixture sends, no command line the analysis issues contains the word reboot.
        for (const auto& call : p.tools.calls) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
    }
}

} // namespace
} // namespace vade
