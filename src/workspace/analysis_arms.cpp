/*
 * Sends the Analyze operation straight to run_analysis with its method and input; the caller is
 * not used.
 */
#include "workspace/arms.h"

#include "workspace/analysis_run.h"
#include "workspace/road.h"

namespace vade {

ArmAnswer arm(Workbench& bench, const op::Analyze& op, const JobContext& job, const Caller&) {
    return run_analysis(bench, job, op.method, op.input);
}

} // namespace vade
