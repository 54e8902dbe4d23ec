/*
 * Carries out the records, report-link, log-file and export operations of a request on the
 * workbench. Store work goes through store_read or store_job. A read runs on the request's own
 * thread when the technician's store already keeps a connection for the workspace folder. Every
 * other store call, including each write, runs as one blocking task through run_job and
 * run_store_request. File-open and export tasks reach the shell's dialogs through the job context
 * the task receives. Delete asks the technician before the store is touched, and export checks its
 * size before any dialog opens.
 */
#include "workspace/arms.h"

#include <utility>

#include "records/log_files.h"
#include "records/pdf_print.h"
#include "records/records.h"
#include "records/repair_links.h"
#include "records/report_export.h"
#include "workspace/confirmations.h"
#include "workspace/road.h"

namespace vade {
namespace {

// A store operation as one blocking task on a connection borrowed from the
// technician's kept store.
template <class Work>
auto store_job(Workbench& bench, const JobContext& job, Work work) {
    // The task captures the kept store by reference, so the store must outlive the task, while
    // `work` is moved in. It opens its connection under ctx.workspace_dir, taken from the context
    // the task is handed.
    return bench.run_job(job, [&keeper = bench.state().store, work = std::move(work)](const JobContext& ctx) {
        return run_store_request(keeper, ctx.workspace_dir, work);
    });
}

// A read. From a connection the store keeps, it runs on the request's own
// thread: the hop to the pool would cost more than the read. Opening one is
// blocking work, and goes to the pool as store_job.
template <class Work>
auto store_read(Workbench& bench, const JobContext& job, Work work) {
    // lease_kept yields something testable and dereferenceable; the double dereference reaches the
    // Database. With no kept connection, the same `work` falls through to the pool path below.
    if (auto kept = bench.state().store.lease_kept(job.workspace_dir))
        return bench.run_here(job, [&db = **kept, &work](const JobContext&) { return work(db); });
    return store_job(bench, job, std::move(work));
}

// Maps the export format to the file extension handed to export_report.
std::string_view extension_of(ExportFormat format) {
    switch (format) {
    case ExportFormat::txt: return "txt";
    case ExportFormat::json: return "json";
    case ExportFormat::pdf: return "pdf";
    }
    // Reached only for a value outside the three enumerators, which then exports as "txt".
    return "txt";
}

} // namespace

// Unlike the other arms, this one returns RawJson directly rather than ArmAnswer.
std::expected<RawJson, std::string> arm(Workbench& bench, const op::RecordsList& op, const JobContext& job,
                                        const Caller&) {
    return store_read(bench, job, [kind = op.kind](Database& db) { return records_list(db, kind); });
}

ArmAnswer arm(Workbench& bench, const op::RecordGet& op, const JobContext& job, const Caller&) {
    return store_read(bench, job, [kind = op.kind, id = op.id](Database& db) { return record_get(db, kind, id); });
}

ArmAnswer arm(Workbench& bench, const op::RecordSave& op, const JobContext& job, const Caller&) {
    return store_job(bench, job, [record = op.record](Database& db) { return record_save(db, record); });
}

ArmAnswer arm(Workbench& bench, const op::RepairReports& op, const JobContext& job, const Caller&) {
    return store_read(bench, job, [id = op.repair_id](Database& db) { return repair_reports(db, id); });
}

ArmAnswer arm(Workbench& bench, const op::UnassignedReports&, const JobContext& job, const Caller&) {
    return store_read(bench, job, [](Database& db) { return unassigned_reports(db); });
}

ArmAnswer arm(Workbench& bench, const op::LinkReport& op, const JobContext& job, const Caller&) {
    return store_job(bench, job, [repair = op.repair_id, report = op.report_id](Database& db) {
        return link_report(db, repair, report);
    });
}

ArmAnswer arm(Workbench& bench, const op::AttachReport& op, const JobContext& job, const Caller&) {
    return store_job(bench, job,
                     [repair = op.repair_id, request_id = op.request_id, record = op.record](Database& db) {
                         return attach_report(db, repair, request_id, record);
                     });
}

ArmAnswer arm(Workbench& bench, const op::RecordDelete& op, const JobContext& job, const Caller&) {
    // Asked first, so even a malformed id is refused only after the technician confirmed.
    Confirmation question = confirm_record_delete();
    // A declined or failed confirmation becomes the request's error, and no store task is started.
    if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok)
        return std::unexpected(std::move(ok.error()));
    // The explicit ArmAnswer return type lets the error branch and the JSON null success branch
    // share one type.
    return store_job(bench, job, [kind = op.kind, id = op.id](Database& db) -> ArmAnswer {
        if (auto done = record_delete(db, kind, id); !done) return std::unexpected(std::move(done.error()));
        return json(nullptr);
    });
}

ArmAnswer arm(Workbench& bench, const op::FileOpen& op, const JobContext& job, const Caller&) {
    return bench.run_job(job, [kind = op.kind](const JobContext& ctx) {
        // Any kind other than uart gets the panic log rules.
        return open_log_files(ctx.app->dialogs(), kind == LogKind::uart ? uart_log_rules() : panic_log_rules());
    });
}

ArmAnswer arm(Workbench& bench, const op::Export& op, const JobContext& job, const Caller&) {
    // Refused before any dialog: nothing would come of choosing a destination.
    if (op.content.size() > max_export_content) return std::unexpected(std::string(export_too_large));
    // Format, name and content are captured by value, so the task does not refer to `op`.
    return bench.run_job(job, [format = op.format, name = op.name, content = op.content](const JobContext& ctx) {
        // Non-PDF formats hand export_report the content itself. PDF hands it a callable that
        // writes the export under the workspace folder, watching the same cancel flag.
        if (format != ExportFormat::pdf)
            return export_report(ctx.app->dialogs(), ctx.tools.cancel, extension_of(format), name, content);
        return export_report(ctx.app->dialogs(), ctx.tools.cancel, extension_of(format), name,
                             [&] { return write_export(ctx.workspace_dir, ctx.tools.cancel, content); });
    });
}

} // namespace vade
