/*
 * Runs one remote analysis for a job between two session checks, and emits the completion event to
 * the page when the method finishes a reading.
 */
#include "workspace/analysis_run.h"

#include "records/analysis_client.h"
#include "workspace/road.h"

namespace vade {
bool completes_reading(std::string_view method, const json& input) {
    if (method == "analyzeUart" || method == "analyzePanic" || method == "analyzeAndroid" ||
        method == "analyzeSecurity")
        return true;
    // analyzeIphone finishes a reading only when the input object's operation is the string check,
    // as in {"operation":"check"}; any other shape or value returns false.
    if (method != "analyzeIphone" || !input.is_object()) return false;
    auto operation = input.find("operation");
    return operation != input.end() && operation->is_string() && operation->get_ref<const std::string&>() == "check";
}

std::expected<json, std::string> run_analysis(Workbench&, const JobContext& job, std::string_view method,
                                              json input) {
    return run_analysis(job, method, std::move(input));
}

std::expected<json, std::string> run_analysis(const JobContext& job, std::string_view method, json input) {
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    const bool completes = completes_reading(method, input);

    // With no auth object or no analysis access the run fails with the no-session text before any
    // call is made.
    AnalysisAccess* access = job.auth ? job.auth->analysis() : nullptr;
    if (!access) return std::unexpected(std::string(analysis_no_session));
    auto analysis = diagnostics_call(input, *access, method);
    if (!analysis) return analysis;

    // The second check drops a result that came back after the session ended, and the event is
    // sent only once it passes.
    if (auto ok = recheck_session(job); !ok) return std::unexpected(ok.error());
    if (completes && job.app) {
        json payload = {{"owner", job.owner}, {"message", reading_complete_message}};
        job.app->emit(reading_complete_event, dump_json(payload));
    }
    return analysis;
}

} // namespace vade
