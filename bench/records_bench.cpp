// records_list over 10,000 records of one kind and record_get of one of them,
// each through the whole workbench road with a signed-in test session, up to
// the reply's text. Paced by a bare program running the list's SELECT on an
// open raw SQLite connection and writing the rows straight to compact JSON
// text. Reports the median and the 99th percentile of single requests.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "records/records.h"
#include "records/store.h"
#include "pairs.h"
#include "support/fake_shell.h"
#include "support/scoped_local_app_data.h"
#include "workspace/road.h"

namespace {

// Sets both the row count the list must return and the id that record_get asks for, which is
// record_count / 2 = 5000.
constexpr int record_count = 10'000;

// A session gate that always reports itself available and hands back a ready session named
// "bench", whatever ensure_session's argument is, so requests pass the sign-in step.
class SignedIn final : public vade::SessionGate {
public:
    bool available() const override { return true; }
    vade::SessionSnapshot ensure_session(bool) override { return {vade::SessionStatus::ready, std::string("bench")}; }
};

// 10,000 android reports whose log holds `log_bytes` characters, written in one transaction.
std::string fill_store(std::size_t log_bytes) {
    auto db = vade::open_workspace_store(vade::workspace_dir(*vade::app_data_dir(), "bench"));
    // An empty return is the failure signal; callers test only emptiness, so the last id's value
    // is never used.
    if (!db) return {};
    // Every record shares this one body, {"sections":[{"log":"xxx…"}]} with log_bytes x's, so the
    // benchmark's Arg sets how large each row's data is.
    const std::string body = vade::dump_json(vade::json{{"sections", vade::json::array({{{"log", std::string(log_bytes, 'x')}}})}});
    (void)db->exec("BEGIN");
    // Wrapped in BEGIN/COMMIT so the 10,000 inserts commit once; ?3 is bound once and fills both
    // created_at and updated_at.
    auto st = db->prepare("INSERT INTO records(id,kind,title,target,created_at,updated_at,data) "
                          "VALUES(?1,'android',?2,'Moto G',?3,?3,?4)");
    std::string last;
    for (int i = 0; i < record_count; ++i) {
        char id[33];
        // 32 zero-padded lowercase hex digits of i+1: i = 0 gives "…0001" and i = 9999 gives
        // "…2710"; the buffer holds the 32 digits plus the terminator.
        std::snprintf(id, sizeof id, "%032x", i + 1);
        // Reset before rebinding, so one prepared statement serves every row.
        st->reset();
        (void)st->bind(1, std::string_view(id));
        (void)st->bind(2, "Relatório " + std::to_string(i));
        (void)st->bind(3, std::int64_t{1'700'000'000} + i);
        (void)st->bind(4, body);
        (void)st->run();
        last = id;
    }
    (void)db->exec("COMMIT");
    return last;
}

// Members are built in declaration order, and bench takes references to shell, workspace, pools
// and runtime, so those must stay declared above it.
struct Road {
    vade::testing::ScopedLocalAppData local;
    vade::testing::FakeShell shell;
    vade::TaskPools pools;
    vade::WorkspaceState workspace;
    // The unpacker's callback unpacks nothing; it returns d/native-tools/bench as a success.
    vade::RuntimeUnpacker runtime{[](const std::filesystem::path& d) -> std::expected<std::filesystem::path, std::string> {
        return d / "native-tools" / "bench";
    }};
    vade::Workbench bench{shell, std::make_shared<SignedIn>(), workspace, pools, runtime,
                          [] { return vade::app_data_dir(); }};
};

// The reply's text, as the page receives it: a value is dumped, text
// already written goes as it is.
template <class Answer>
std::string reply_text(Answer& answer) {
    // A variant answer is visited: an alternative with a text member gives that text as it stands,
    // and any other is dumped as JSON. A plain value is dumped. The text is moved out, so each
    // answer can be read only once.
    if constexpr (requires { answer->index(); }) {
        return std::visit(
            [](auto& v) -> std::string {
                if constexpr (requires { v.text; }) return std::move(v.text);
                else return vade::dump_json(v);
            },
            *answer);
    } else {
        return vade::dump_json(*answer);
    }
}

// Fills the store, sends one untimed request to check the reply, then times each request together
// with its conversion to text. The per-request times are sorted into its own p50 and p99 counters.
void measure(benchmark::State& state, const vade::json& request, std::size_t expect_rows) {
    Road road;
    // SkipWithError returns void, so this return both skips the case and ends measure.
    if (fill_store(static_cast<std::size_t>(state.range(0))).empty()) return state.SkipWithError("store not filled");
    const vade::Caller caller{"main", "main"};
    auto first = road.bench.handle(request, caller);
    if (!first) return state.SkipWithError(first.error().c_str());
    auto rows = vade::parse_json(reply_text(first));
    // For the list, the parsed array must hold exactly expect_rows rows. An expect_rows of 0 turns
    // the count check off.
    if (!rows || (expect_rows && rows->size() != expect_rows)) return state.SkipWithError("wrong row count");

    std::vector<double> millis;
    for (auto _ : state) {
        // The clock spans the request and the text conversion, which is the same span the bare
        // baseline times.
        auto start = std::chrono::steady_clock::now();
        auto reply = road.bench.handle(request, caller);
        std::string text = reply_text(reply);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(text);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(millis.begin(), millis.end());
    // With 100 samples, p50 takes index 50 and p99 takes min(99, 99) = 99, the slowest sample.
    // With 1000 samples, p99 takes index 990. The min keeps the index in range for small counts.
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}

void BM_RecordsListOfTenThousand(benchmark::State& state) {
    measure(state, {{"operation", "records_list"}, {"kind", "android"}}, record_count);
}
BENCHMARK(BM_RecordsListOfTenThousand)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_RecordGetAmongTenThousand(benchmark::State& state) {
    char id[33];
    // 5000 prints as "…1388", the id that fill_store gave to i = 4999.
    std::snprintf(id, sizeof id, "%032x", record_count / 2);
    // The reply holds a single record, not rows, so 0 turns off the row-count check.
    measure(state, {{"operation", "record_get"}, {"kind", "android"}, {"id", id}}, 0);
}
BENCHMARK(BM_RecordGetAmongTenThousand)->Arg(200)->Arg(2000)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The same list without the road: the store's own share of the request.
void BM_RecordsListStoreOnly(benchmark::State& state) {
    // A Road is built before fill_store, as in the other cases, so the store is set up the same
    // way; its workbench is not used here.
    Road road;
    if (fill_store(static_cast<std::size_t>(state.range(0))).empty()) return state.SkipWithError("store not filled");
    const auto folder = vade::workspace_dir(*vade::app_data_dir(), "bench");
    vade::StoreKeeper keeper;
    for (auto _ : state) {
        // Calls the store directly, without the workbench's request handling; the time is the
        // library's own and no percentiles are kept.
        auto reply = vade::run_store_request(keeper, folder, [](vade::Database& db) {
            return vade::records_list(db, vade::RecordKind::android);
        });
        if (!reply) return state.SkipWithError("list failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RecordsListStoreOnly)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMillisecond);

// ---- the bare baseline: raw sqlite3 and a minimal writer

void bare_string(std::string& out, const unsigned char* text, int bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (int i = 0; i < bytes; ++i) {
        unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void bare_integer(std::string& out, sqlite3_int64 value) {
    // 24 bytes hold any 64-bit value (at most 20 characters with the sign); the text is appended
    // up to the end pointer that to_chars returns.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void bare_column(std::string& out, sqlite3_stmt* st, int column) {
    // The text is fetched before the byte count, so the count matches the text form. A NULL column
    // gives zero bytes and is written as "".
    bare_string(out, sqlite3_column_text(st, column), sqlite3_column_bytes(st, column));
}

void BM_BareListToText(benchmark::State& state) {
    Road road;
    if (fill_store(static_cast<std::size_t>(state.range(0))).empty()) return state.SkipWithError("store not filled");
    const auto file = vade::workspace_dir(*vade::app_data_dir(), "bench") / "workspace.sqlite";
    sqlite3* db = nullptr;
    // Opens the store's file directly, with no mutex, because only this thread uses the
    // connection.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return state.SkipWithError("open failed");
    constexpr const char* select =
        "SELECT id,kind,title,target,created_at,updated_at,order_id,customer_name,order_number FROM workbench_records "
        "WHERE kind=?1 ORDER BY updated_at DESC,sequence DESC";
    std::vector<double> millis;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* st = nullptr;
        // Preparing the statement each iteration, inside the timed part, makes every request pay
        // for its own statement, as it does on the workbench path.
        sqlite3_prepare_v2(db, select, -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "android", -1, SQLITE_STATIC);
        std::string out = "[";
        bool first = true;
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!first) out += ',';
            first = false;
            // Keys are written in alphabetical order (created_at, id, kind, order, target, title,
            // updated_at), and the keys inside order are too.
            out += "{\"created_at\":";
            bare_integer(out, sqlite3_column_int64(st, 4));
            out += ",\"id\":";
            bare_column(out, st, 0);
            out += ",\"kind\":";
            bare_column(out, st, 1);
            // The order object is written only when order_id is not NULL; its three fields are
            // written as strings.
            if (sqlite3_column_type(st, 6) != SQLITE_NULL) {
                out += ",\"order\":{\"customer\":";
                bare_column(out, st, 7);
                out += ",\"id\":";
                bare_column(out, st, 6);
                out += ",\"number\":";
                bare_column(out, st, 8);
                out += '}';
            }
            out += ",\"target\":";
            bare_column(out, st, 3);
            out += ",\"title\":";
            bare_column(out, st, 2);
            out += ",\"updated_at\":";
            bare_integer(out, sqlite3_column_int64(st, 5));
            out += '}';
        }
        out += ']';
        sqlite3_finalize(st);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    sqlite3_close_v2(db);
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}
BENCHMARK(BM_BareListToText)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

// The list is paired with the bare program at both log sizes. The store-only list is paired with
// it at 200 only.
VADE_BENCH_PAIRS({"BM_RecordsListOfTenThousand/200", "BM_BareListToText/200"},
                 {"BM_RecordsListOfTenThousand/2000", "BM_BareListToText/2000"},
                 {"BM_RecordsListStoreOnly/200", "BM_BareListToText/200"})
