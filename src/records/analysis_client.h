// The one client of the remote analysis service: posts a method's input with
// the signed-in technician's bearer and gives back the reply's `analysis`
// member, or one complete sentence the page shows as it is. A request is
// never sent twice; a reply that arrives after the sign-in changed is thrown
// away.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/secret_string.h"
#include "platform/http_client.h"

namespace vade {

// The methods the service answers, compared byte for byte.
inline constexpr std::array<std::string_view, 12> analysis_methods = {
    "analyzeUart",  "analyzeAndroid", "analyzeSecurity", "analyzeIphone", "analyzePanic", "repairPlan",
    "renderReport", "compareReports", "catalog",         "image",         "folders",      "upload",
};

inline constexpr std::size_t analysis_request_max = 8 * 1024 * 1024;
inline constexpr std::size_t analysis_reply_max = 8 * 1024 * 1024;
inline constexpr std::size_t analysis_error_body_max = 4096;

inline constexpr std::string_view analysis_session_lost = "A sessão foi encerrada durante a análise.";
// No signed-in technician to send for.
inline constexpr std::string_view analysis_no_session = "Sessão encerrada.";

// What the sign-in holds, copied under its lock.
struct AnalysisBearer {
    bool ready = false; // the status under the lock is ready
    bool has_session = false;
    SecretString access_token;
    std::uint64_t generation = 0; // moves on every sign-in, cancel and sign-out
};

// Where the service is and how long the client waits for it. The product
// uses built_in(); tests point it at a fake and shorten the waits.
struct AnalysisEndpoint {
    std::string origin;
    HttpClientSettings http;                         // connect 10 s, whole exchange 60 s
    std::chrono::milliseconds error_body_time{2000}; // reading an error reply's body
    const Clock* clock = nullptr;                    // the Unix ms of error texts; null: the system's

    static AnalysisEndpoint built_in();
};

// The client's way to the technician's sign-in and to the service. The
// sign-in subsystem's gate implements it over the shared sign-in state;
// tests script it.
class AnalysisAccess {
public:
    explicit AnalysisAccess(AnalysisEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    virtual ~AnalysisAccess() = default;

    // The session check (forced: the profile is asked again now); true when
    // its status is ready.
    virtual bool ensure_ready(bool force) = 0;
    // Takes the sign-in lock only to copy; never across the network.
    virtual AnalysisBearer read_bearer() = 0;

    const AnalysisEndpoint& endpoint() const { return endpoint_; }

private:
    AnalysisEndpoint endpoint_;
};

// A call that gave no analysis: the sentence the page shows and, for a reply
// that came with a status other than 200, that status.
struct AnalysisFailure {
    std::string message;
    std::optional<long> status;
};

// What one reply of the service comes to: its `analysis` member, or the
// sentence for the reply (an error reply's by its status, recognised code and
// request id, stamped with the clock's Unix ms). Pure over the reply.
std::expected<json, AnalysisFailure> read_analysis_reply(const HttpResponse& reply, std::string_view method,
                                                        const Clock& clock);

// Posts `input` to `method` and yields the reply's `analysis` value, or the
// sentence for what went wrong. Blocks the calling thread for the exchange.
std::expected<json, std::string> diagnostics_call(const json& input, AnalysisAccess& auth, std::string_view method);

// The message of an error reply, by status and, for some, by the recognised
// code or the method.
std::string_view analysis_error_message(long status, std::string_view code, std::string_view method);
// The code an error reply's body names, kept only with the status it belongs to; else DIAGNOSTIC_HTTP.
std::string_view recognise_analysis_code(long status, const json& body);

} // namespace vade
