#include "workspace/arms.h"

#include <utility>

#include "android/android_collect.h"
#include "android/android_security.h"
#include "android/phone_job.h"
#include "workspace/analysis_run.h"
#include "workspace/road.h"
#include "workspace/tools.h"

namespace vade {
namespace {

// Runs an Android task on the blocking pool with the operation's tools, and
// the same tools under a fresh flag for its clean-up steps.
template <class Task>
ArmAnswer phone_job(Workbench& bench, const JobContext& job, Task task) {
    return bench.run_job(job, [task = std::move(task)](const JobContext& ctx) -> ArmAnswer {
        ContextTools tools(ctx.tools);
        ToolContext fresh = ctx.tools;
        fresh.cancel = CancelFlag();
        ContextTools cleanup(std::move(fresh));
        return task(PhoneJob{tools, ctx.tools.cancel, cleanup, ctx.tools.runtime_dir});
    });
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::AndroidCollect& op, const JobContext& job, const Caller&) {
    auto collection = phone_job(bench, job, [target = op.target](const PhoneJob& phone) {
        return android_collect(phone, target);
    });
    if (!collection) return collection;
    auto analysis = run_analysis(bench, job, "analyzeAndroid", std::move(*collection));
    // An analysis failure is answered only if the session still stands, as a
    // reply is (the road checks a reply again itself).
    if (!analysis)
        if (auto ok = bench.recheck_session(job); !ok) return std::unexpected(ok.error());
    return analysis;
}

ArmAnswer arm(Workbench& bench, const op::AndroidSecurity& op, const JobContext& job, const Caller&) {
    auto reading = phone_job(bench, job, [target = op.target](const PhoneJob& phone) {
        return analyze_android_security(phone.tools, target, true);
    });
    if (!reading) return reading;
    return run_analysis(bench, job, "analyzeSecurity", std::move(*reading));
}

} // namespace vade
