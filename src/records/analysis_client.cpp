/*
 * Sends one request to the remote diagnostics service and turns what comes back into either the
 * reply's `analysis` value or a Portuguese sentence for the page. diagnostics_call runs the
 * session check, copies the bearer and its generation, and runs exchange. It then copies the
 * bearer again and discards the outcome if the session ended or the generation moved. exchange
 * checks the method and the configured origin, encodes the body, joins the method's path onto the
 * origin and posts it. read_analysis_reply takes the `analysis` member of a 200 reply; for any
 * other status it builds a sentence from analysis_error_message and the code that
 * recognise_analysis_code accepts.
 */
#include "records/analysis_client.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/uuid.h"
#include "platform/url.h"
#include "vade_config.h"

namespace vade {
namespace {

// These are the fixed sentences for failures before or outside a service reply, and they carry no
// status. The transport ones quote a DIAGNOSTIC_ code in parentheses.
constexpr std::string_view access_unavailable = "Acesso indisponível para a análise.";
constexpr std::string_view method_refused = "Operação de análise inválida.";
constexpr std::string_view origin_unparsed = "API de diagnóstico não configurada.";
constexpr std::string_view origin_refused = "API de diagnóstico inválida.";
constexpr std::string_view request_unencodable = "Solicitação inválida.";
constexpr std::string_view request_too_large = "Solicitação muito grande.";
constexpr std::string_view client_unavailable = "API indisponível.";
constexpr std::string_view url_unjoinable = "Operação inválida.";
constexpr std::string_view exchange_timed_out =
    "A API de diagnóstico demorou para responder (DIAGNOSTIC_TIMEOUT). Tente novamente.";
constexpr std::string_view exchange_unconnected =
    "Não foi possível conectar à API de diagnóstico (DIAGNOSTIC_CONNECTION). Verifique a conexão.";
constexpr std::string_view exchange_broken =
    "A comunicação com a API de diagnóstico falhou (DIAGNOSTIC_TRANSPORT). Tente novamente.";
constexpr std::string_view reply_invalid = "Resposta de análise inválida.";
constexpr std::string_view reply_too_large = "Resposta de análise muito grande.";
constexpr std::string_view reply_interrupted = "Resposta interrompida.";

constexpr std::string_view unexpected_reply = "A API de diagnóstico retornou uma resposta inesperada.";
// The code quoted whenever the error body names no code that is accepted with the reply's status.
constexpr std::string_view code_http = "DIAGNOSTIC_HTTP";

using Outcome = std::expected<json, AnalysisFailure>;

// A status is attached only for service replies other than 200. diagnostics_call compares it with
// 401 to decide on a forced session check.
std::unexpected<AnalysisFailure> failure(std::string_view message, std::optional<long> status = std::nullopt) {
    return std::unexpected(AnalysisFailure{std::string(message), status});
}

// A request id worth quoting: a 36-character UUID text, kept as received.
std::optional<std::string> request_reference(const HttpResponse& head) {
    // A missing header, or one that is not UUID text, adds no reference to the sentence.
    auto id = head.header("x-request-id");
    if (!id || !is_uuid_text(*id)) return std::nullopt;
    return id;
}

std::int64_t unix_ms(const Clock& clock) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
    // A wall clock set before the epoch is stamped as 0, so the number in the text is never
    // negative.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The origin as a parsed URL, held to https, a host and the bare path "/".
std::expected<Url, std::string_view> parse_origin(const std::string& origin) {
    auto url = Url::parse(origin);
    if (!url) return std::unexpected(origin_unparsed);
    auto scheme = url->scheme();
    auto host = url->host();
    auto user = url->user();
    bool ok = scheme && ascii_iequals(*scheme, "https") && host && !host->empty() && url->path() == "/" &&
              (!user || user->empty()) && !url->password() && !url->query() && !url->fragment();
    if (!ok) return std::unexpected(origin_refused);
    return std::move(*url);
}

bool is_allowed_method(std::string_view method) {
    // A linear, byte-exact search, so "AnalyzeUart" is refused.
    return std::find(analysis_methods.begin(), analysis_methods.end(), method) != analysis_methods.end();
}

// Steps from the method check to a reply; the session checks around them are the caller's.
Outcome exchange(const json& input, std::string_view method, const SecretString& token,
                 const AnalysisEndpoint& endpoint) {
    // The method and origin are checked before any body is encoded or any client is made, so a
    // refused call costs nothing.
    if (!is_allowed_method(method)) return failure(method_refused);

    auto url = parse_origin(endpoint.origin);
    if (!url) return failure(url.error());

    SecretString body;
    // Any exception from encoding becomes the request_unencodable sentence. The encoded body is
    // kept as a SecretString.
    try {
        std::string text = dump_json(input);
        body = SecretString(text);
    } catch (...) {
        return failure(request_unencodable);
    }
    // The size is measured after encoding, against 8 MiB.
    if (body.size() > analysis_request_max) return failure(request_too_large);

    auto client = HttpClient::create(endpoint.http);
    if (!client) return failure(client_unavailable);

    std::string path = "/v1/diagnostics/" + std::string(method);
    auto joined = url->set_path(path) ? url->text() : std::nullopt;
    if (!joined) return failure(url_unjoinable);

    HttpRequest request;
    request.method = "POST";
    request.url = std::move(*joined);
    SecretString bearer("Bearer ");
    bearer.append(token.view());
    request.add_header("Authorization", bearer.view(), true);
    request.add_header("Content-Type", "application/json");
    // Keeps the transport from adding an Accept header of its own.
    request.add_header("Accept", "");
    request.body = std::move(body);

    BodyPolicy policy;
    policy.max_bytes = analysis_reply_max;
    // A body that does not say it is JSON is of no use on either path.
    policy.wanted = [](const HttpResponse& head) { return head.is_json(); };
    // A 200 body may be read up to 8 MiB with no separate body time. Any other status gets 4096
    // bytes within error_body_time, 2000 ms by default. `endpoint` is captured by reference, which
    // is fine only while send_classified runs inside this call.
    policy.limit = [&endpoint](const HttpResponse& head) {
        if (head.status == 200) return BodyLimit{analysis_reply_max, std::nullopt};
        return BodyLimit{analysis_error_body_max, endpoint.error_body_time};
    };

    auto reply = client->send_classified(request, policy);
    if (!reply) {
        // Transport failures map to fixed sentences without a status.
        switch (reply.error().kind) {
        case HttpFailureKind::timed_out: return failure(exchange_timed_out);
        case HttpFailureKind::no_connection: return failure(exchange_unconnected);
        case HttpFailureKind::other: return failure(exchange_broken);
        }
    }

    // A null clock in the endpoint falls back to the system clock for the error text's stamp.
    return read_analysis_reply(*reply, method, endpoint.clock ? *endpoint.clock : system_clock());
}

} // namespace

// The product's endpoint: the configured origin, 10 s to connect and 60 s for the whole exchange.
AnalysisEndpoint AnalysisEndpoint::built_in() {
    AnalysisEndpoint e;
    e.origin = config::analysis_origin;
    e.http.connect_timeout = std::chrono::seconds(10);
    e.http.total_timeout = std::chrono::seconds(60);
    return e;
}

std::expected<json, AnalysisFailure> read_analysis_reply(const HttpResponse& reply, std::string_view method,
                                                        const Clock& clock) {
    if (reply.status == 200) {
        // A body the wanted predicate skipped, or that is not JSON, counts as an invalid reply,
        // not as an empty analysis.
        if (!reply.is_json()) return failure(reply_invalid);
        switch (reply.body_state) {
        case HttpResponse::Body::complete: break;
        case HttpResponse::Body::too_large: return failure(reply_too_large);
        case HttpResponse::Body::broken: return failure(reply_interrupted);
        case HttpResponse::Body::skipped: return failure(reply_invalid);
        }
        // Duplicate keys are accepted here. An object without `analysis` is invalid; with it, only
        // that member is returned.
        auto parsed = parse_json(reply.body.view(), JsonLimits{.refuse_duplicates = false});
        if (!parsed || !parsed->is_object() || !parsed->contains("analysis")) return failure(reply_invalid);
        return std::move((*parsed)["analysis"]);
    }

    // The body of an error reply is parsed only when it arrived whole. Otherwise `error_body`
    // stays null, and the code becomes DIAGNOSTIC_HTTP.
    auto reference = request_reference(reply);
    json error_body = nullptr;
    if (reply.body_state == HttpResponse::Body::complete) {
        if (auto parsed = parse_json(reply.body.view(), JsonLimits{.refuse_duplicates = false}))
            error_body = std::move(*parsed);
    }
    std::string_view code = recognise_analysis_code(reply.status, error_body);
    // "{message} [HTTP {status}; {code}; Unix ms {ms}].{reference}"
    std::string text(analysis_error_message(reply.status, code, method));
    // For example, status 409 with error.code "CATALOG_BUSY" and a clock at 5000 ms gives "Outro
    // envio de pinagem está em andamento. Aguarde um momento e tente novamente. [HTTP 409;
    // CATALOG_BUSY; Unix ms 5000]." The request reference follows when there is one.
    text += " [HTTP " + std::to_string(reply.status) + "; " + std::string(code) + "; Unix ms " +
            std::to_string(unix_ms(clock)) + "].";
    if (reference) text += " Referência: " + *reference + ".";
    return failure(text, reply.status);
}

std::string_view recognise_analysis_code(long status, const json& body) {
    // Each shape check falls back to DIAGNOSTIC_HTTP: a body that is not an object, no `error`
    // object, or no string `code`.
    if (!body.is_object()) return code_http;
    auto error = body.find("error");
    if (error == body.end() || !error->is_object()) return code_http;
    auto code_value = error->find("code");
    if (code_value == error->end() || !code_value->is_string()) return code_http;
    const std::string& code = code_value->get_ref<const std::string&>();

    struct Known {
        std::string_view code;
        long from, to; // the statuses it is recognised with
    };
    // These bounds span every three-digit status, so such codes are accepted with any status.
    static constexpr long any_from = 0, any_to = 999;
    static constexpr Known known[] = {
        {"IDENTITY_UNAVAILABLE", 503, 503}, {"AUTH_REQUIRED", any_from, any_to},
        {"ACCESS_DENIED", any_from, any_to}, {"INVALID_REQUEST", any_from, any_to},
        {"INCOMPLETE_COLLECTION", 422, 422}, {"CONTENT_NOT_FOUND", 404, 404},
        {"CATALOG_BUSY", 409, 409},          {"CATALOG_FULL", 409, 409},
        {"PAYLOAD_TOO_LARGE", any_from, any_to}, {"RATE_LIMITED", any_from, any_to},
        {"SERVICE_UNAVAILABLE", 500, 599},
    };
    // The first entry whose code matches decides the result. A known code with a status outside
    // its range also gives DIAGNOSTIC_HTTP: CATALOG_BUSY with 500 gives DIAGNOSTIC_HTTP, while
    // SERVICE_UNAVAILABLE with 503 is kept.
    for (const auto& k : known)
        if (k.code == code) return status >= k.from && status <= k.to ? k.code : code_http;
    return code_http;
}

std::string_view analysis_error_message(long status, std::string_view code, std::string_view method) {
    // The status chooses the sentence first. For a few statuses, the code or the method then
    // refines it.
    switch (status) {
    case 400: return "Os dados enviados para análise são inválidos. Revise o log, o modelo e as observações.";
    case 401: return "A credencial da análise foi recusada. Tente novamente para validar a sessão.";
    case 403: return "Sua conta não tem permissão para esta operação.";
    case 404:
        if (code == "CONTENT_NOT_FOUND")
            return "Esta imagem não está mais no acervo de pinagens. Atualize a lista para ver as imagens "
                   "disponíveis.";
        return "O módulo de diagnóstico ainda precisa ser publicado na nova API.";
    // Since recognise_analysis_code keeps CATALOG_BUSY and CATALOG_FULL only with 409, the code
    // checks here see them only on that status. Any other 409 reads as unexpected.
    case 409:
        if (code == "CATALOG_BUSY")
            return "Outro envio de pinagem está em andamento. Aguarde um momento e tente novamente.";
        if (code == "CATALOG_FULL") return "O acervo de pinagens atingiu o limite de armazenamento para novas imagens.";
        return unexpected_reply;
    // Status 413 is told apart by method, not by code: the log analyses ask for a smaller excerpt,
    // and the device collections blame the server's limit.
    case 413:
        if (method == "analyzeUart" || method == "analyzePanic")
            return "O log excede o tamanho permitido. Selecione um trecho menor.";
        if (method == "analyzeAndroid" || method == "analyzeSecurity" || method == "analyzeIphone")
            return "A coleta do aparelho excedeu o limite de tamanho aceito pelo servidor. O serviço de diagnóstico "
                   "precisa ter esse limite revisado.";
        return "Os dados desta análise excederam o limite de tamanho aceito pelo servidor.";
    case 422:
        if (code == "INCOMPLETE_COLLECTION") {
            if (method == "analyzeIphone")
                return "A coleta do iPhone está incompleta. Desbloqueie o aparelho, toque em Confiar se solicitado e "
                       "refaça a coleta.";
            if (method == "analyzeSecurity")
                return "A coleta de segurança está incompleta. Confirme o perfil ativo no Android e a autorização da "
                       "depuração USB antes de refazer a coleta.";
            return "A coleta do aparelho está incompleta. Reconecte o aparelho e refaça a coleta.";
        }
        return "Não foi possível processar os dados desta análise. Refaça a coleta ou revise os dados informados.";
    case 426: return "A API de diagnóstico exige uma conexão HTTPS válida.";
    case 429: return "Muitas solicitações de análise: o limite foi atingido. Aguarde antes de tentar novamente.";
    case 503:
        if (code == "IDENTITY_UNAVAILABLE")
            return "A API de diagnóstico não conseguiu consultar o serviço de sessão e autenticação. Tente novamente; "
                   "não é necessário sair da conta.";
        // A 503 without IDENTITY_UNAVAILABLE falls through to the general 5xx sentence below.
        break;
    default: break;
    }
    if (status >= 500 && status <= 599)
        return "O serviço de diagnóstico está temporariamente indisponível. Tente novamente.";
    // Any 3xx reply gets the redirect sentence.
    if (status >= 300 && status <= 399) return "A API de diagnóstico respondeu com um redirecionamento não permitido.";
    return unexpected_reply;
}

std::expected<json, std::string> diagnostics_call(const json& input, AnalysisAccess& auth, std::string_view method) {
    // The check is not forced here; a forced check runs only after a 401.
    if (!auth.ensure_ready(false)) return std::unexpected(std::string(analysis_no_session));

    // The token copy is a SecretString: zeroed on every path out of here.
    AnalysisBearer sent = auth.read_bearer();
    if (!sent.ready) return std::unexpected(std::string(access_unavailable));
    if (!sent.has_session) return std::unexpected(std::string(analysis_no_session));

    // The exchange blocks this thread. No lock is held during it, because read_bearer only copies.
    Outcome outcome = exchange(input, method, sent.access_token, auth.endpoint());

    AnalysisBearer now = auth.read_bearer();
    // A moved generation means a sign-in, cancel or sign-out happened during the exchange. Even a
    // successful analysis is then discarded.
    if (now.generation != sent.generation || !now.has_session || !now.ready)
        return std::unexpected(std::string(analysis_session_lost));
    // The forced check runs only on a 401 sent with the token still current. If the token already
    // changed, the session was renewed meanwhile.
    if (!outcome && outcome.error().status == 401 && now.access_token == sent.access_token) {
        // One forced check refreshes or ends the session; the request is not
        // sent again: the sentence asks the technician to try once more.
        (void)auth.ensure_ready(true);
    }
    // Only the sentence is passed on; the status stays inside this file.
    if (!outcome) return std::unexpected(std::move(outcome.error().message));
    return std::move(*outcome);
}

} // namespace vade
