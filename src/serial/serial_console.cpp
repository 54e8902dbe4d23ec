/*
 * Opens a console and runs its background body. serial_open checks the speed, then either starts a
 * replay for a "demo:" port, or confirms the port is listed, opens it, takes a duplicate handle
 * for reading, stores the original as the session's writer and starts serial_reader on the
 * duplicate. The reader feeds each read to a SerialLineAssembler and sends due batches as events
 * until the flag, the port or a limit ends it. Both bodies raise the cancel flag before their one
 * closing event, and every event goes through send(), which swallows sink exceptions.
 */
#include "serial/serial_console.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/lines.h"
#include "platform/random.h"

namespace vade {
namespace {

// Writes to the port on the session's side, under the session's writer lock.
class DeviceWriter final : public SerialPortWriter {
public:
    explicit DeviceWriter(std::unique_ptr<SerialDevice> device) : device_(std::move(device)) {}
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
        return device_->write_all(bytes);
    }
    // Flushing the writer is the device's drain.
    std::expected<void, std::string> flush() override { return device_->drain(); }

private:
    std::unique_ptr<SerialDevice> device_;
};

void send(const SerialEventSink& sink, SerialEvent event) {
    try {
        sink(event);
    } catch (...) {
        // The page missing one event is no reason to stop reading the board.
    }
}

} // namespace

// ordered_json keeps insertion order, so the members come out as owner, session_id, lines, status,
// message; a missing message is written as null, not left out.
ordered_json serial_event_json(const SerialEvent& event) {
    ordered_json out = ordered_json::object();
    out["owner"] = event.owner;
    out["session_id"] = event.session_id;
    out["lines"] = event.lines;
    out["status"] = event.closed ? "closed" : "connected";
    out["message"] = event.message ? ordered_json(*event.message) : ordered_json(nullptr);
    return out;
}

// The lister calls the platform on every use, so each open checks against the ports present at
// that moment. Only the addresses of the clock and sleeper are stored, and the other fields keep
// their defaults.
SerialSetup default_serial_setup() {
    return SerialSetup{
        .list_ports = [] { return list_serial_port_infos(); },
        .clock = &system_clock(),
        .sleeper = &system_sleeper(),
    };
}

std::expected<std::shared_ptr<SerialSession>, std::string> serial_open(const SerialSetup& setup, std::string owner,
                                                                       std::string_view port, std::uint32_t baud,
                                                                       SerialEventSink sink) {
    // The speed is checked first, so an unsupported speed is refused for demo ports too.
    if (std::ranges::find(serial_baud_rates, baud) == std::end(serial_baud_rates))
        return std::unexpected(std::string(serial_speed_unsupported));

    if (port.size() >= demo_port_prefix.size() && port.starts_with(demo_port_prefix)) {
        // Everything after the prefix is the demo id, e.g. "demo:abc" gives "abc", matched exactly
        // against the table's ids.
        const std::string_view id = port.substr(demo_port_prefix.size());
        const auto& table = demo_uart_table();
        auto demo = std::ranges::find(table, id, &DemoUart::id);
        if (demo == table.end()) return std::unexpected(std::string(serial_demo_not_found));
        // The third argument marks the session as a demo; no writer is stored for it, so its
        // writer slot stays empty.
        auto session = std::make_shared<SerialSession>(std::move(owner), new_id(), true);
        Sleeper& sleeper = *setup.sleeper;
        // The thread captures copies of the owner, id and cancel flag rather than the session
        // itself; the log view points into the static table, and the sleeper is held by reference,
        // so that object must outlive the replay.
        session->start([owner = session->owner, id = session->id, stop = session->cancel, log = demo->log,
                        sink = std::move(sink), &sleeper, pace = setup.demo_pace] {
            demo_uart_source(owner, id, stop, log, sink, sleeper, pace);
        });
        return session;
    }

    // The listing also holds the demo entries, which the check below skips.
    auto listed = list_serial_ports(setup.list_ports);
    if (!listed) return std::unexpected(listed.error());
    // Only a port the listing names exactly is opened: the page cannot reach other device files.
    const bool present =
        std::ranges::any_of(*listed, [&](const SerialPortEntry& e) { return !e.is_demo && e.name == port; });
    if (!present) return std::unexpected(std::string(serial_port_absent));

    auto device = SerialDevice::open(std::string(port), baud);
    if (!device) return std::unexpected(std::string(serial_open_failed));
    // The reader thread gets its own handle from duplicate(), while the original handle becomes
    // the session's writer.
    auto reader = (*device)->duplicate();
    if (!reader) return std::unexpected(std::string(serial_reader_failed));

    auto session = std::make_shared<SerialSession>(std::move(owner), new_id(), false);
    auto writer_set = session->state->writer.replace(std::make_unique<DeviceWriter>(std::move(*device)));
    // A writer slot that cannot be set answers with the same sentence as a failed duplicate.
    if (!writer_set) return std::unexpected(std::string(serial_reader_failed));
    // mutable lets the body move the port handle out; setup is captured by copy, so the reader
    // never depends on the caller's object.
    session->start([owner = session->owner, id = session->id, stop = session->cancel, port = std::move(*reader),
                    sink = std::move(sink), setup]() mutable {
        serial_reader(owner, id, stop, std::move(port), sink, setup);
    });
    return session;
}

void serial_reader(std::string owner, std::string session_id, CancelFlag stop, std::unique_ptr<SerialDevice> port,
                   const SerialEventSink& sink, const SerialSetup& setup) {
    Clock& clock = *setup.clock;
    SerialLineAssembler lines(clock.now(), setup.limits);
    std::optional<std::string_view> end;
    // One buffer serves every read; only its first read.count bytes are handed to the assembler.
    std::array<std::uint8_t, 8192> buffer;
    while (!stop.raised()) {
        const SerialRead read = port->read(buffer, setup.read_timeout);
        const auto now = clock.now();
        switch (read.kind) {
        case SerialRead::Kind::data: end = lines.bytes(std::span(buffer).first(read.count), now); break;
        case SerialRead::Kind::timeout: end = lines.quiet(now); break;
        case SerialRead::Kind::hangup:
        // A hang-up and a read error end the capture the same way.
        case SerialRead::Kind::error: end = serial_connection_lost; break;
        }
        if (end) break;
        // Batches go out only while the capture runs; whatever is still queued at the end travels
        // in the closing event.
        if (auto batch = lines.due_batch(now)) send(sink, {owner, session_id, std::move(*batch), false, std::nullopt});
    }
    auto last = lines.finish();
    // When the loop ended because someone else raised the flag, end stays empty and the closing
    // message is null.
    stop.raise();
    send(sink, {std::move(owner), std::move(session_id), std::move(last), true,
                end ? std::optional<std::string>(std::string(*end)) : std::nullopt});
}

void demo_uart_source(std::string owner, std::string session_id, CancelFlag stop, std::string_view log,
                      const SerialEventSink& sink, Sleeper& sleeper, std::chrono::milliseconds pace) {
    bool complete = true;
    for (std::string_view line : printed_lines(log)) {
        // The flag is checked before and after the pause, and a false from sleep_for counts as
        // interrupted. Each line waits one pace before it is sent, so at 60 ms a 36-line log takes
        // about 2.16 s.
        if (stop.raised() || !sleeper.sleep_for(pace, [&] { return stop.raised(); }) || stop.raised()) {
            complete = false;
            break;
        }
        send(sink, {owner, session_id, {std::string(line)}, false, std::nullopt});
    }
    stop.raise();
    // Only a replay that reached the end of its log closes with the finished sentence; one stopped
    // early closes with no message.
    send(sink, {std::move(owner), std::move(session_id), {}, true,
                complete ? std::optional<std::string>(std::string(serial_demo_finished)) : std::nullopt});
}

} // namespace vade
