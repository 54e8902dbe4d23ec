/*
 * Implements the arms for work on one Android phone. Each arm wraps its device steps in phone_job,
 * which runs them through the workbench's job runner with the operation's tools and a clean-up
 * copy of them. Several arms chain their steps: they collect or read on the phone, send the
 * reading to remote analysis, then go back to the phone. Arms that change the device first ask the
 * user through a confirmation dialog, and a refusal or failed dialog ends the arm before any phone
 * work.
 */
#include "workspace/arms.h"

#include <utility>

#include "android/android_collect.h"
#include "android/android_security.h"
#include "android/android_target.h"
#include "android/app_actions.h"
#include "android/app_visuals.h"
#include "android/auto_tests.h"
#include "android/device_controls.h"
#include "android/phone_job.h"
#include "android/reboot_and_agent.h"
#include "platform/random.h"
#include "tools/tools.h"
#include "workspace/analysis_run.h"
#include "workspace/confirmations.h"
#include "workspace/road.h"

namespace vade {
namespace {

constexpr const char* app_action_confirmed = "Ação confirmada pelo Android.";

// Runs an Android task on the blocking pool with the operation's tools, and
// the same tools under a fresh flag for its clean-up steps.
template <class Task>
ArmAnswer phone_job(Workbench& bench, const JobContext& job, Task task) {
    return bench.run_job(job, [task = std::move(task)](const JobContext& ctx) -> ArmAnswer {
        ContextTools tools(ctx.tools);
        ToolContext fresh = ctx.tools;
        // The clean-up tools get a new CancelFlag, so their steps are not tied to the flag that
        // cancels the operation itself.
        fresh.cancel = CancelFlag();
        ContextTools cleanup(std::move(fresh));
        return task(PhoneJob{tools, ctx.tools.cancel, cleanup, ctx.tools.runtime_dir});
    });
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::HardwareAuto& op, const JobContext& job, const Caller&) {
    AutotestSetup setup;
    // The default setup is used when there is no app or when its state holds no AutotestSetup.
    if (job.app)
        if (auto managed = job.app->state().get<AutotestSetup>()) setup = *managed;
    return phone_job(bench, job, [target = op.target, test = op.test, sleeper = setup.sleeper](const PhoneJob& phone) {
        return hardware_auto(phone, target, test, *sleeper);
    });
}

ArmAnswer arm(Workbench& bench, const op::AndroidCollect& op, const JobContext& job, const Caller&) {
    auto collection = phone_job(bench, job, [target = op.target](const PhoneJob& phone) {
        return android_collect(phone, target);
    });
    // A failed collection is returned as it is, and no analysis is sent.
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
    auto analysis = run_analysis(bench, job, "analyzeSecurity", std::move(*reading));
    if (!analysis) return analysis;
    // The analysed apps gain names, icons and last-use times from the phone.
    return phone_job(bench, job, [target = op.target, document = std::move(*analysis), id = new_id()](
                                     const PhoneJob& phone) { return app_visuals_task(phone, target, document, id); });
}

ArmAnswer arm(Workbench& bench, const op::AndroidControl& op, const JobContext& job, const Caller&) {
    const Confirmation question = confirm_android_control(op.target.serial);
    // The dialog comes before any phone work; if it fails or is refused, its error is returned and
    // nothing runs on the phone.
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    return phone_job(bench, job, [target = op.target, action = op.action](const PhoneJob& phone) {
        return android_control(phone.tools, target, action);
    });
}

ArmAnswer arm(Workbench& bench, const op::AndroidReboot& op, const JobContext& job, const Caller&) {
    const Confirmation question = confirm_android_reboot(op.target.serial);
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    return phone_job(bench, job, [target = op.target, mode = op.mode](const PhoneJob& phone) {
        return android_reboot(phone.tools, target, mode);
    });
}

ArmAnswer arm(Workbench& bench, const op::AndroidAgent& op, const JobContext& job, const Caller&) {
    const Confirmation question = confirm_android_agent(op.install, op.target.serial);
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    return phone_job(bench, job, [target = op.target, install = op.install](const PhoneJob& phone) {
        return android_agent(phone.tools, target, phone.runtime_dir, install);
    });
}

ArmAnswer arm(Workbench& bench, const op::AndroidAppAction& op, const JobContext& job, const Caller&) {
    // The request is judged before anything runs; the action's own task builds the command again.
    if (auto built = build_app_action_command(op.action, op.package, op.user, op.permission); !built)
        return std::unexpected(built.error());
    // The profile check for the given user runs on the phone. Only its failure matters, so success
    // is reported as null.
    auto profile = phone_job(bench, job, [target = op.target, user = op.user](const PhoneJob& phone) -> ArmAnswer {
        if (auto ok = android_profile_check_task(phone.tools, target, user); !ok) return std::unexpected(ok.error());
        return json(nullptr);
    });
    if (!profile) return profile;

    // details only reads, so it asks for no confirmation; every other action is confirmed with its
    // label, package, user and serial.
    if (op.action != AppAction::details) {
        const Confirmation question =
            confirm_android_app_action(app_action_label(op.action), op.package, op.user, op.target.serial);
        if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok) return std::unexpected(ok.error());
    }
    // A fresh analysis must still list the app, in this user, as one the workbench may change.
    if (op.action != AppAction::details && op.action != AppAction::enable) {
        auto reading = phone_job(bench, job, [target = op.target](const PhoneJob& phone) {
            return analyze_android_security(phone.tools, target, false);
        });
        if (!reading) return reading;
        auto analysis = run_analysis(bench, job, "analyzeSecurity", std::move(*reading));
        if (!analysis) return analysis;
        if (auto ok = check_app_action_analysis(*analysis, op.package, op.user); !ok)
            return std::unexpected(ok.error());
    }
    // The whole op is copied into the task. The tool's output becomes JSON placed under output,
    // beside the fixed confirmation message.
    auto output = phone_job(bench, job, [op](const PhoneJob& phone) -> ArmAnswer {
        auto out = android_app_action(phone.tools, op.target, op.action, op.package, op.user, op.permission);
        if (!out) return std::unexpected(out.error());
        return tool_output_json(*out);
    });
    if (!output) return output;
    return json{{"message", app_action_confirmed}, {"output", std::move(*output)}};
}

} // namespace vade
