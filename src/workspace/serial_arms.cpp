#include "workspace/arms.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "serial/serial_command.h"
#include "serial/serial_console.h"
#include "serial/serial_ports.h"
#include "workspace/confirmations.h"
#include "workspace/road.h"

namespace vade {
namespace {

constexpr std::string_view serial_connect_first = "Conecte uma porta serial.";
constexpr std::string_view serial_send_failed = "Não foi possível enviar o comando.";
constexpr std::string_view serial_flush_failed = "Não foi possível concluir o envio.";
constexpr std::string_view serial_not_yours = "Sessão serial indisponível.";

// The ports, clock and sleeper of the process, unless the shell carries others (as tests do).
SerialSetup setup_for(const JobContext& job) {
    if (job.app)
        if (auto managed = job.app->state().get<SerialSetup>()) return *managed;
    return default_serial_setup();
}

SerialEventSink sink_for(const JobContext& job) {
    return [app = job.app](const SerialEvent& event) {
        if (app) app->emit(serial_event_name, dump_json(serial_event_json(event)));
    };
}

// Ends a console taken out of its slot; called with no lock held, since the
// last release waits for the reader.
void end_console(std::optional<std::shared_ptr<SerialSession>> taken) {
    if (taken && *taken) (*taken)->cancel.raise();
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::SerialPorts&, const JobContext& job, const Caller&) {
    return bench.run_job(job, [setup = setup_for(job)](const JobContext&) -> std::expected<json, std::string> {
        auto entries = list_serial_ports(setup.list_ports);
        if (!entries) return std::unexpected(entries.error());
        return serial_ports_json(*entries);
    });
}

ArmAnswer arm(Workbench& bench, const op::SerialOpen& op, const JobContext& job, const Caller&) {
    auto& slot = bench.state().serial_slot;
    // The console there, whoever's, ends before the port is opened again.
    auto previous = slot.take();
    if (!previous) return std::unexpected(std::string(serial_unavailable));
    end_console(std::move(*previous));

    auto opened = std::make_shared<std::shared_ptr<SerialSession>>();
    auto ran = bench.run_job(job, [setup = setup_for(job), sink = sink_for(job), port = op.port, baud = op.baud,
                                   opened](const JobContext& ctx) -> std::expected<json, std::string> {
        auto session = serial_open(setup, ctx.owner, port, baud, sink);
        if (!session) return std::unexpected(session.error());
        *opened = std::move(*session);
        return json(nullptr);
    });
    if (!ran) return std::unexpected(ran.error());   // a session opened meanwhile closes with `opened`
    std::shared_ptr<SerialSession> session = std::move(*opened);
    const std::string id = session->id;
    auto replaced = slot.replace(session);
    if (!replaced) {
        session->cancel.raise();
        return std::unexpected(std::string(serial_unavailable));
    }
    // One opened by a concurrent request meanwhile gives way to this one.
    end_console(std::move(*replaced));
    return json{{"session_id", id}};
}

ArmAnswer arm(Workbench& bench, const op::SerialWrite& op, const JobContext& job, const Caller&) {
    auto held = bench.state().serial_slot.with([](std::optional<std::shared_ptr<SerialSession>>& s) {
        return s ? *s : std::shared_ptr<SerialSession>{};
    });
    if (!held) return std::unexpected(std::string(serial_unavailable));
    std::shared_ptr<SerialSession> session = std::move(*held);
    if (!session) return std::unexpected(std::string(serial_connect_first));

    // Bytes sent to a real board can change it; a demo has no board to change.
    if (!session->state->demo) {
        const Confirmation question = confirm_serial_write(op.text);
        if (auto ok = bench.confirm_dialog(question.text, job, question.title); !ok)
            return std::unexpected(ok.error());
    }
    // Checked after the answer: the console may have ended or changed while the question was up.
    if (session->owner != job.owner || session->id != op.session_id || session->cancel.raised())
        return std::unexpected(std::string(serial_connection_closed));
    auto bytes = check_serial_command(op.text);
    if (!bytes) return std::unexpected(bytes.error());
    if (session->state->demo) return json(nullptr);

    auto written = session->state->writer.with(
        [&](std::optional<std::unique_ptr<SerialPortWriter>>& writer) -> std::expected<void, std::string> {
            if (!writer || !*writer) return std::unexpected(std::string(serial_connection_closed));
            if (!(*writer)->write_all(*bytes)) return std::unexpected(std::string(serial_send_failed));
            if (!(*writer)->flush()) return std::unexpected(std::string(serial_flush_failed));
            return {};
        });
    if (!written) return std::unexpected(std::string(serial_unavailable));
    if (!*written) return std::unexpected(written->error());
    return json(nullptr);
}

ArmAnswer arm(Workbench& bench, const op::SerialClose&, const JobContext& job, const Caller&) {
    using Taken = std::expected<std::optional<std::shared_ptr<SerialSession>>, std::string>;
    auto taken = bench.state().serial_slot.with([&](std::optional<std::shared_ptr<SerialSession>>& s) -> Taken {
        if (!s || !*s) return std::nullopt;
        if ((*s)->owner != job.owner) return std::unexpected(std::string(serial_not_yours));
        return std::exchange(s, std::nullopt);
    });
    if (!taken) return std::unexpected(std::string(serial_unavailable));
    if (!*taken) return std::unexpected(taken->error());
    end_console(std::move(**taken));
    return json(nullptr);
}

} // namespace vade
