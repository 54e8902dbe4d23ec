/*
 * Drives diagnostics_call against a fake HTTPS analysis service and a scripted sign-in, and checks
 * both what reaches the service and the sentence each outcome returns. The fixture builds each
 * AnalysisEndpoint from the service's origin and CA file, with a fake clock and time-outs a loaded
 * machine stays within. Each test pushes canned replies per method before it calls. The cases
 * cover the request's shape, error replies turned into Portuguese sentences, limits on error and
 * success bodies, failures before a reply, refusals before any traffic, the request size limit,
 * session checks, and replies dropped after the sign-in changed.
 */
#include "records/analysis_client.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "fakes/fake_analysis_service.h"
#include "fakes/test_tls.h"
#include "support/fake_clock.h"
#include "support/hang_bound.h"
#include "support/scripted_analysis_access.h"

namespace vade {
namespace {

using testing::FakeAnalysisService;
using testing::FakeReply;
using testing::ScriptedAnalysisAccess;

constexpr const char* at = " [HTTP ";
// The time part that ends every HTTP error sentence after its status and code; a reference, when
// one is kept, comes after it.
constexpr const char* unix_ms = "Unix ms 1800000000000].";

// auth is declared after service and clock because its initializer calls endpoint(), which reads
// both of them, and members are built in declaration order. Each test gets a fresh service, clock
// and access.
struct AnalysisClient : ::testing::Test {
    FakeAnalysisService service;
    testing::FakeClock clock;
    ScriptedAnalysisAccess auth{endpoint()};

    // Returns a new endpoint on each call, so a test can change a copy's origin, CA file or
    // time-outs without affecting the one auth holds.
    AnalysisEndpoint endpoint() {
        AnalysisEndpoint e;
        e.origin = service.origin();
        e.http.ca_file = service.ca_file();
        // Only the cases that wait out a time-out set one a loaded machine reaches.
        e.http.connect_timeout = testing::hang_bound;
        e.http.total_timeout = testing::hang_bound;
        // Bounds only the wait for an error reply's body. The body-limit test lowers it to 200 ms
        // to show that a late body's code is then ignored.
        e.error_body_time = testing::hang_bound;
        // The endpoint keeps a pointer to the fixture's clock, so it must not outlive the fixture.
        e.clock = &clock;
        return e;
    }

    // Goes through the fixture's auth, so token changes, sign-outs and lock states a test sets
    // apply to the call, and auth.forced counts its checks. The input defaults to a small log
    // object.
    std::expected<json, std::string> call(std::string_view method, const json& input = {{"log", "boot"}}) {
        return diagnostics_call(input, auth, method);
    }
    // Uses a separate access built from a changed endpoint. The fixture's auth, its token and its
    // forced count stay untouched, which is why tests that alter origin, CA file or time-outs call
    // this.
    std::expected<json, std::string> call_with(AnalysisEndpoint e, std::string_view method = "analyzeUart") {
        ScriptedAnalysisAccess other(std::move(e));
        return diagnostics_call(json{{"log", "boot"}}, other, method);
    }
};

// Builds an error body in the service's shape, e.g. code_body("RATE_LIMITED") gives
// {"error":{"code":"RATE_LIMITED"}}.
std::string code_body(std::string_view code) { return std::string(R"({"error":{"code":")") + std::string(code) + "\"}}"; }

TEST_F(AnalysisClient, PostsTheInputWithTheBearerAndNothingElse) {
    auto r = call("analyzeUart", json{{"model", "A15"}, {"log", "boot ok"}});
    ASSERT_TRUE(r) << r.error();
    // With no reply pushed, the service's answer carries back the method and the input it
    // received, so this compares what was sent.
    EXPECT_EQ(*r, (json{{"method", "analyzeUart"}, {"input", {{"log", "boot ok"}, {"model", "A15"}}}}));

    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(c.target, "/v1/diagnostics/analyzeUart");
    EXPECT_EQ(c.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(c.header("Content-Type"), "application/json");
    // The body is compact JSON with sorted keys: model was given first, yet log comes first.
    EXPECT_EQ(c.body, R"({"log":"boot ok","model":"A15"})");
    for (const auto& [name, value] : c.headers) {
        std::string n = ascii_lower(name);
        EXPECT_TRUE(n == "host" || n == "authorization" || n == "content-type" || n == "content-length")
            << "unexpected header " << name << ": " << value;
    }
    // A call that succeeds never forces a session check.
    EXPECT_EQ(auth.forced, 0);
}

TEST_F(AnalysisClient, ErrorRepliesGiveTheirSentence) {
    const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* method;
        std::string expected; // message and code; the time and reference follow
        std::vector<std::pair<std::string, std::string>> headers = {};
        // A reference is expected only when x-request-id has the UUID form: 36 hex characters in
        // either case with dashes in the usual places. The last cases break that form by length
        // (35, 37), by a moved dash and by a non-hex digit.
        std::string reference = "";
    };
    // The status alone does not pick the sentence: for 404, 409, 413 and 422 the method or the
    // code also counts. A code that doesn't fit the case, isn't a string or is unknown becomes
    // DIAGNOSTIC_HTTP, and the status's sentence may stay, as with 400 and NOPE.
    const std::vector<Case> cases = {
        {"400", 400, code_body("INVALID_REQUEST"), "analyzeUart",
         "Os dados enviados para análise são inválidos. Revise o log, o modelo e as observações. [HTTP 400; INVALID_REQUEST"},
        {"401 with reference", 401, code_body("AUTH_REQUIRED"), "analyzeUart",
         "A credencial da análise foi recusada. Tente novamente para validar a sessão. [HTTP 401; AUTH_REQUIRED",
         {{"x-request-id", uuid}}, uuid},
        {"403", 403, code_body("ACCESS_DENIED"), "catalog",
         "Sua conta não tem permissão para esta operação. [HTTP 403; ACCESS_DENIED"},
        {"404 image gone", 404, code_body("CONTENT_NOT_FOUND"), "image",
         "Esta imagem não está mais no acervo de pinagens. Atualize a lista para ver as imagens disponíveis. [HTTP 404; CONTENT_NOT_FOUND"},
        {"404 other code printed", 404, code_body("PAYLOAD_TOO_LARGE"), "image",
         "O módulo de diagnóstico ainda precisa ser publicado na nova API. [HTTP 404; PAYLOAD_TOO_LARGE"},
        {"409 busy", 409, code_body("CATALOG_BUSY"), "upload",
         "Outro envio de pinagem está em andamento. Aguarde um momento e tente novamente. [HTTP 409; CATALOG_BUSY"},
        {"409 full", 409, code_body("CATALOG_FULL"), "upload",
         "O acervo de pinagens atingiu o limite de armazenamento para novas imagens. [HTTP 409; CATALOG_FULL"},
        {"409 other", 409, code_body("CONTENT_NOT_FOUND"), "upload",
         "A API de diagnóstico retornou uma resposta inesperada. [HTTP 409; DIAGNOSTIC_HTTP"},
        {"413 log", 413, code_body("PAYLOAD_TOO_LARGE"), "analyzePanic",
         "O log excede o tamanho permitido. Selecione um trecho menor. [HTTP 413; PAYLOAD_TOO_LARGE"},
        {"413 collection", 413, "", "analyzeSecurity",
         "A coleta do aparelho excedeu o limite de tamanho aceito pelo servidor. O serviço de diagnóstico precisa ter esse limite revisado. [HTTP 413; DIAGNOSTIC_HTTP"},
        {"413 other method", 413, "", "repairPlan",
         "Os dados desta análise excederam o limite de tamanho aceito pelo servidor. [HTTP 413; DIAGNOSTIC_HTTP"},
        {"422 iPhone", 422, code_body("INCOMPLETE_COLLECTION"), "analyzeIphone",
         "A coleta do iPhone está incompleta. Desbloqueie o aparelho, toque em Confiar se solicitado e refaça a coleta. [HTTP 422; INCOMPLETE_COLLECTION"},
        {"422 security", 422, code_body("INCOMPLETE_COLLECTION"), "analyzeSecurity",
         "A coleta de segurança está incompleta. Confirme o perfil ativo no Android e a autorização da depuração USB antes de refazer a coleta. [HTTP 422; INCOMPLETE_COLLECTION"},
        {"422 Android", 422, code_body("INCOMPLETE_COLLECTION"), "analyzeAndroid",
         "A coleta do aparelho está incompleta. Reconecte o aparelho e refaça a coleta. [HTTP 422; INCOMPLETE_COLLECTION"},
        {"422 other code", 422, code_body("INVALID_REQUEST"), "analyzeAndroid",
         "Não foi possível processar os dados desta análise. Refaça a coleta ou revise os dados informados. [HTTP 422; INVALID_REQUEST"},
        {"426", 426, "", "folders", "A API de diagnóstico exige uma conexão HTTPS válida. [HTTP 426; DIAGNOSTIC_HTTP"},
        {"429", 429, code_body("RATE_LIMITED"), "analyzeUart",
         "Muitas solicitações de análise: o limite foi atingido. Aguarde antes de tentar novamente. [HTTP 429; RATE_LIMITED"},
        {"503 identity", 503, code_body("IDENTITY_UNAVAILABLE"), "analyzeUart",
         "A API de diagnóstico não conseguiu consultar o serviço de sessão e autenticação. Tente novamente; não é necessário sair da conta. [HTTP 503; IDENTITY_UNAVAILABLE"},
        {"502 identity", 502, code_body("IDENTITY_UNAVAILABLE"), "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 502; DIAGNOSTIC_HTTP"},
        {"500", 500, code_body("SERVICE_UNAVAILABLE"), "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; SERVICE_UNAVAILABLE"},
        {"redirect not followed", 302, "", "analyzeUart",
         "A API de diagnóstico respondeu com um redirecionamento não permitido. [HTTP 302; DIAGNOSTIC_HTTP",
         {{"Location", "/v1/diagnostics/repairPlan"}}},
        {"201", 201, R"({"analysis":1})", "analyzeUart",
         "A API de diagnóstico retornou uma resposta inesperada. [HTTP 201; DIAGNOSTIC_HTTP"},
        {"204", 204, "", "analyzeUart", "A API de diagnóstico retornou uma resposta inesperada. [HTTP 204; DIAGNOSTIC_HTTP"},
        {"418 code not a string", 418, R"({"error":{"code":7}})", "analyzeUart",
         "A API de diagnóstico retornou uma resposta inesperada. [HTTP 418; DIAGNOSTIC_HTTP"},
        {"unknown code", 400, code_body("NOPE"), "analyzeUart",
         "Os dados enviados para análise são inválidos. Revise o log, o modelo e as observações. [HTTP 400; DIAGNOSTIC_HTTP"},
        {"upper-case reference kept", 500, "", "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; DIAGNOSTIC_HTTP",
         {{"x-request-id", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}}, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
        {"reference of 35", 500, "", "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; DIAGNOSTIC_HTTP",
         {{"x-request-id", uuid.substr(1)}}},
        {"reference of 37", 500, "", "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; DIAGNOSTIC_HTTP",
         {{"x-request-id", uuid + "0"}}},
        {"reference with a dash out of place", 500, "", "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; DIAGNOSTIC_HTTP",
         {{"x-request-id", "1b4e28b-a2fa1-11d2-883f-0016d3cca427"}}},
        {"reference not hexadecimal", 500, "", "analyzeUart",
         "O serviço de diagnóstico está temporariamente indisponível. Tente novamente. [HTTP 500; DIAGNOSTIC_HTTP",
         {{"x-request-id", "1b4e28ba-2fa1-11d2-883f-0016d3cca42g"}}},
    };
    // Each case queues exactly one reply for its method and makes one call, so the service sees
    // one request per case.
    for (const auto& c : cases) {
        FakeReply reply = FakeReply::json(c.status, c.body);
        reply.headers = c.headers;
        service.push(c.method, reply);
        auto r = call(c.method);
        ASSERT_FALSE(r) << c.name;
        // Expected text: the message and code, then "; " and the time part, then " Referência:
        // <id>." only when the case expects a reference.
        std::string expected = c.expected + "; " + unix_ms + (c.reference.empty() ? "" : " Referência: " + c.reference + ".");
        EXPECT_EQ(r.error(), expected) << c.name;
    }
    // Equal counts show the 302, whose Location points at another method, caused no second
    // request.
    EXPECT_EQ(service.calls().size(), cases.size()); // a redirect is never followed
}

// When an error body is too large, untyped, not JSON, malformed, cut short or late, its code is
// ignored and DIAGNOSTIC_HTTP takes its place. The 429 sentence, which comes from the status,
// stays.
TEST_F(AnalysisClient, ErrorBodiesOutsideTheirLimitsAreIgnored) {
    // Valid JSON carrying the right code, padded past 4096 bytes, so that only its size can make
    // the client ignore it.
    std::string padded = R"({"error":{"code":"RATE_LIMITED"},"pad":")" + std::string(4096, 'x') + "\"}";
    struct Case {
        const char* name;
        FakeReply reply;
    };
    FakeReply large = FakeReply::json(429, padded);
    FakeReply large_chunked = FakeReply::json(429, padded);
    large_chunked.chunked = true;
    FakeReply declared = FakeReply::json(429, code_body("RATE_LIMITED"));
    // The body itself is small; only the declared length of 4097 goes over the limit, so the
    // client must act on the header.
    declared.declared_length = 4097;
    FakeReply not_json = FakeReply::json(429, code_body("RATE_LIMITED"));
    not_json.content_type = "text/plain";
    FakeReply untyped = FakeReply::json(429, code_body("RATE_LIMITED"));
    untyped.content_type.reset();
    FakeReply malformed = FakeReply::json(429, R"({"error":{"code":"RATE_LIMITED"})");
    FakeReply cut = FakeReply::json(429, code_body("RATE_LIMITED"));
    cut.cut_after = 10;
    const Case cases[] = {{"over 4096 bytes", large},       {"over 4096 bytes in chunks", large_chunked},
                          {"declared over 4096", declared}, {"text/plain", not_json},
                          {"no content type", untyped},     {"malformed", malformed},
                          {"cut short", cut}};
    // The sentence expected whenever the code is ignored: the 429 message, DIAGNOSTIC_HTTP, then
    // the time part.
    const std::string code_ignored = std::string("Muitas solicitações de análise: o limite foi atingido. Aguarde antes "
                                                 "de tentar novamente. [HTTP 429; DIAGNOSTIC_HTTP; ") + unix_ms;
    for (const auto& c : cases) {
        service.push("analyzeUart", c.reply);
        auto r = call("analyzeUart");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), code_ignored) << c.name;
    }
    // A body held back past its own reading time: the whole exchange's
    // time-out lies beyond the hold, so only the body's time can end the
    // wait before the body, whose code would then be read, arrives.
    AnalysisEndpoint patient = endpoint();
    patient.http.total_timeout = testing::outlives_a_test;
    // 200 ms is far below hang_bound, so the body's own reading time runs out while the body is
    // still held back.
    patient.error_body_time = std::chrono::milliseconds(200);
    FakeReply held = FakeReply::json(429, code_body("RATE_LIMITED"));
    held.body_delay = testing::hang_bound;
    service.push("analyzeUart", held);
    EXPECT_EQ(call_with(patient).error(), code_ignored) << "after its time";
    // Within the limits, with parameters after the media type, the code is read.
    FakeReply fine = FakeReply::json(429, code_body("RATE_LIMITED"));
    // The media type is matched regardless of letter case, and parameters after it are allowed, as
    // for success replies.
    fine.content_type = "Application/JSON; charset=utf-8";
    service.push("analyzeUart", fine);
    EXPECT_NE(call("analyzeUart").error().find("; RATE_LIMITED; "), std::string::npos);
}

// A success needs a JSON media type (application/json in any case, parameters allowed) and an
// object holding analysis. Its value is returned as is, even null, and extra members are ignored.
// text/json, a missing or bad type, and other shapes give the invalid sentence.
TEST_F(AnalysisClient, SuccessReplies) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::expected<json, std::string> expected;
    };
    auto with = [](std::string body, std::optional<std::string> type) {
        FakeReply r = FakeReply::json(200, std::move(body));
        r.content_type = std::move(type);
        return r;
    };
    const std::string invalid = "Resposta de análise inválida.";
    const std::string too_large = "Resposta de análise muito grande.";
    FakeReply declared = FakeReply::json(200, R"({"analysis":1})");
    // A declared Content-Length one byte over analysis_reply_max is refused as too large, even
    // though the body sent is small.
    declared.declared_length = analysis_reply_max + 1;
    // The string alone is analysis_reply_max bytes, so with its wrapper the chunked body passes
    // the limit. The limit has to be enforced while the body streams, as no length is declared.
    FakeReply streamed = FakeReply::json(200, R"({"analysis":")" + std::string(analysis_reply_max, 'a') + "\"}");
    streamed.chunked = true;
    FakeReply cut = FakeReply::json(200, R"({"analysis":"abcdefgh"})");
    cut.cut_after = 5;

    const Case cases[] = {
        {"parameters and letter case", with(R"({"analysis":{"ok":true},"extra":1})", "Application/JSON; charset=utf-8"),
         json{{"ok", true}}},
        {"null analysis", with(R"({"analysis":null})", "application/json"), json(nullptr)},
        {"text/json", with(R"({"analysis":1})", "text/json"), std::unexpected(invalid)},
        {"no content type", with(R"({"analysis":1})", std::nullopt), std::unexpected(invalid)},
        {"control character in content type", with(R"({"analysis":1})", "application/json\x01"),
         std::unexpected(invalid)},
        {"empty object", with("{}", "application/json"), std::unexpected(invalid)},
        {"array", with(R"([{"analysis":1}])", "application/json"), std::unexpected(invalid)},
        {"malformed", with(R"({"analysis":)", "application/json"), std::unexpected(invalid)},
        {"declared over 8 MiB", declared, std::unexpected(too_large)},
        {"streamed over 8 MiB", streamed, std::unexpected(too_large)},
        {"cut short", cut, std::unexpected(std::string("Resposta interrompida."))},
    };
    // Every case uses renderReport, which the client accepts, so only the reply decides the
    // result.
    for (const auto& c : cases) {
        service.push("renderReport", c.reply);
        auto r = call("renderReport");
        EXPECT_EQ(r, c.expected) << c.name;
    }
}

TEST_F(AnalysisClient, FailuresBeforeAReply) {
    // Failures before any reply have three sentences, each naming its kind; a body lost after the
    // head gives "Resposta interrompida." instead.
    const std::string timeout = "A API de diagnóstico demorou para responder (DIAGNOSTIC_TIMEOUT). Tente novamente.";
    const std::string connection =
        "Não foi possível conectar à API de diagnóstico (DIAGNOSTIC_CONNECTION). Verifique a conexão.";
    const std::string transport =
        "A comunicação com a API de diagnóstico falhou (DIAGNOSTIC_TRANSPORT). Tente novamente.";

    // The whole exchange has one deadline: a late head times out, a late body is cut.
    AnalysisEndpoint hurried = endpoint();
    // An 800 ms deadline against a head held past the test's end: the wait ends at the deadline
    // and is reported as a time-out.
    hurried.http.total_timeout = std::chrono::milliseconds(800);
    FakeReply slow = FakeReply::json(200, R"({"analysis":1})");
    slow.delay = testing::outlives_a_test;
    service.push("analyzeUart", slow);
    EXPECT_EQ(call_with(hurried).error(), timeout);
    // The head must come within the deadline here: a loaded machine took
    // more than 800 ms for the connection and the handshake.
    AnalysisEndpoint patient = endpoint();
    // 15 s leaves room for the connection and handshake, so the head arrives in time and the held
    // body is what the deadline cuts off.
    patient.http.total_timeout = std::chrono::seconds(15);
    FakeReply late = FakeReply::json(200, R"({"analysis":1})");
    late.body_delay = testing::outlives_a_test;
    service.push("analyzeUart", late);
    EXPECT_EQ(call_with(patient).error(), "Resposta interrompida.");

    // Nothing listens on the port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding port 0 lets the kernel choose a free loopback port; closing the socket afterwards
    // leaves nothing listening there, so the connection is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    AnalysisEndpoint closed = endpoint();
    closed.origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    EXPECT_EQ(call_with(closed).error(), connection);

    // A certificate the client does not trust.
    auto stranger = testing::make_test_tls();
    AnalysisEndpoint untrusted = endpoint();
    // The CA file belongs to a separately made TLS setup, not the service's, so the handshake
    // fails and is reported as a transport failure.
    untrusted.http.ca_file = stranger->ca_file;
    EXPECT_EQ(call_with(untrusted).error(), transport);

    // The connection closes without a reply.
    FakeReply dropped;
    dropped.drop = true;
    service.push("analyzeUart", dropped);
    // A connection closed before any reply counts as a transport failure, not a connection
    // failure.
    EXPECT_EQ(call("analyzeUart").error(), transport);

    // A token that cannot be a header value never leaves the machine.
    auto before = service.calls().size();
    // A newline in the token would split the Authorization header. The client refuses it before
    // sending, so the service's call count does not change.
    auth.replace_token("tok\nInjected: 1");
    EXPECT_EQ(call("analyzeUart").error(), transport);
    EXPECT_EQ(service.calls().size(), before);
}

// Each case is refused locally with its own sentence, and the service sees no request. Method
// names are matched case-sensitively, and the origin must be plain https with only a host and
// port: no path, user, password, query or fragment.
TEST_F(AnalysisClient, RefusalsBeforeAnyTraffic) {
    struct Case {
        const char* name;
        std::function<void(AnalysisEndpoint&)> change;
        const char* method;
        const char* sentence;
    };
    auto origin = [](std::string o) { return [o](AnalysisEndpoint& e) { e.origin = o; }; };
    const Case cases[] = {
        {"method outside the list", {}, "AnalyzeUart", "Operação de análise inválida."},
        {"origin not a URL", origin("analysis service"), "analyzeUart", "API de diagnóstico não configurada."},
        {"plain http", origin("http://127.0.0.1:1/"), "analyzeUart", "API de diagnóstico inválida."},
        {"a path", origin("https://127.0.0.1:1/api/"), "analyzeUart", "API de diagnóstico inválida."},
        {"a user", origin("https://ana@127.0.0.1:1/"), "analyzeUart", "API de diagnóstico inválida."},
        {"a password", origin("https://:pw@127.0.0.1:1/"), "analyzeUart", "API de diagnóstico inválida."},
        {"a query", origin("https://127.0.0.1:1/?a=1"), "analyzeUart", "API de diagnóstico inválida."},
        {"a fragment", origin("https://127.0.0.1:1/#x"), "analyzeUart", "API de diagnóstico inválida."},
        {"CA file missing", [](AnalysisEndpoint& e) { e.http.ca_file = "/nonexistent/ca.pem"; }, "analyzeUart",
         "API indisponível."},
    };
    for (const auto& c : cases) {
        AnalysisEndpoint e = endpoint();
        // An empty change keeps the fixture's endpoint, so the bad-method case tests only the
        // method.
        if (c.change) c.change(e);
        EXPECT_EQ(call_with(e, c.method).error(), c.sentence) << c.name;
    }
    EXPECT_TRUE(service.calls().empty());
    // Checks only the length of the built-in origin, not its text.
    EXPECT_EQ(AnalysisEndpoint::built_in().origin.size(), 31u);
}

TEST_F(AnalysisClient, RequestSizeLimit) {
    // A JSON string's text is its content and two quotes.
    json exact = std::string(analysis_request_max - 2, 'a');
    // With a limit of N, exact holds N-2 letters and serializes to N bytes; over holds N-1 letters
    // and serializes to N+1.
    json over = std::string(analysis_request_max - 1, 'a');
    // Refused before sending: the service still has no calls.
    EXPECT_EQ(call("analyzeUart", over).error(), "Solicitação muito grande.");
    EXPECT_TRUE(service.calls().empty());
    service.push("analyzeUart", FakeReply::json(200, R"({"analysis":"ok"})"));
    auto r = call("analyzeUart", exact);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(service.calls().at(0).body.size(), analysis_request_max);
}

// Session checks come before the method name is checked, so a session that isn't ready gives
// "Sessão encerrada." even for an invalid method. The two lock states shown give different
// sentences, and none of these calls sends a request or forces a check.
TEST_F(AnalysisClient, SessionChecksComeFirst) {
    auth.set_check_ready(false);
    EXPECT_EQ(call("notAMethod").error(), "Sessão encerrada.");
    auth.set_check_ready(true);
    auth.set_lock_state(false, true);
    EXPECT_EQ(call("analyzeUart").error(), "Acesso indisponível para a análise.");
    auth.set_lock_state(true, false);
    EXPECT_EQ(call("analyzeUart").error(), "Sessão encerrada.");
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(auth.forced, 0);
}

// A refused bearer makes exactly one forced session check and is never resent. If the token
// already changed during the call, no check is forced.
TEST_F(AnalysisClient, RefusedBearerMakesOneForcedCheckAndNoResend) {
    service.push("analyzeUart", FakeReply::json(401, code_body("AUTH_REQUIRED")));
    auto r = call("analyzeUart");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("A credencial da análise foi recusada. Tente novamente para validar a sessão. "
                                      "[HTTP 401; AUTH_REQUIRED; "));
    EXPECT_EQ(auth.forced, 1);
    EXPECT_EQ(service.calls().size(), 1u);

    // Another call's refresh already replaced the token: no forced check.
    service.push("analyzeUart", FakeReply::json(401, code_body("AUTH_REQUIRED")));
    // The hook runs when the service receives the request, so the token changes while the call is
    // in flight.
    service.server().on_request([this](const auto&) { auth.replace_token("tok-2"); });
    EXPECT_FALSE(call("analyzeUart"));
    EXPECT_EQ(auth.forced, 1);
    EXPECT_EQ(service.calls().size(), 2u);
}

// Signing out, signing in again or losing readiness while a request is in flight drops the reply,
// even a 401, in favour of one sentence, and no forced check follows.
TEST_F(AnalysisClient, ReplyAfterTheSignInChangedIsDropped) {
    const std::string lost = "A sessão foi encerrada durante a análise.";
    struct Case {
        const char* name;
        std::function<void()> during;
        FakeReply reply;
    };
    const Case cases[] = {
        {"signed out, success", [this] { auth.sign_out(); }, FakeReply::json(200, R"({"analysis":1})")},
        {"signed out, 401", [this] { auth.sign_out(); }, FakeReply::json(401, "")},
        {"signed in again", [this] { auth.sign_in_again("tok-9"); }, FakeReply::json(200, R"({"analysis":1})")},
        {"not ready any more", [this] { auth.set_lock_state(false, true); }, FakeReply::json(200, R"({"analysis":1})")},
    };
    for (const auto& c : cases) {
        // Each case first signs in again with tok-1, since an earlier case may have signed out or
        // changed the token.
        auth.sign_in_again("tok-1");
        service.server().on_request([&](const auto&) { c.during(); });
        service.push("analyzeIphone", c.reply);
        EXPECT_EQ(call("analyzeIphone"), std::unexpected(lost)) << c.name;
    }
    EXPECT_EQ(auth.forced, 0);
}

} // namespace
} // namespace vade
