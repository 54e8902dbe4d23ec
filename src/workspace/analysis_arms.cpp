#include "workspace/arms.h"

#include "workspace/analysis_run.h"
#include "workspace/road.h"

namespace vade {

ArmResult analysis_arms(Workbench& bench, const Request& request, const JobContext& job) {
    if (auto* analyze = std::get_if<op::Analyze>(&request))
        return run_analysis(bench, job, analyze->method, analyze->input);
    return std::nullopt;
}

} // namespace vade
