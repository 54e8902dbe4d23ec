// Opening a console on a port (or a demo's replay), the reader that sends
// what the board prints to the page, and the demo's replay at a board's pace.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "base/clock.h"
#include "base/json.h"
#include "platform/serial_port.h"
#include "serial/line_assembler.h"
#include "serial/serial_ports.h"
#include "serial/serial_session.h"

namespace vade {

inline constexpr std::string_view serial_event_name = "workspace-serial";

inline constexpr std::string_view serial_speed_unsupported = "Velocidade serial não suportada.";
inline constexpr std::string_view serial_demo_not_found = "Simulação UART não encontrada.";
inline constexpr std::string_view serial_port_absent = "A porta serial não está disponível.";
inline constexpr std::string_view serial_open_failed =
    "Não foi possível abrir a porta. Confira se outro programa está usando a conexão.";
inline constexpr std::string_view serial_reader_failed = "Não foi possível preparar a leitura serial.";
inline constexpr std::string_view serial_connection_lost = "A conexão serial foi interrompida.";
inline constexpr std::string_view serial_demo_finished = "Simulação concluída. Nenhum hardware envolvido.";

// One `workspace-serial` event.
struct SerialEvent {
    std::string owner;
    std::string session_id;
    std::vector<std::string> lines;
    bool closed = false;                  // status "closed" in the last event, else "connected"
    std::optional<std::string> message;   // why it ended, in the last event
};

// Members in the order the page reads them.
ordered_json serial_event_json(const SerialEvent& event);

// Where a console's events go. A sink that fails is the sink's own business.
using SerialEventSink = std::function<void(const SerialEvent&)>;

// What opening a console needs from outside.
struct SerialSetup {
    SerialPortLister list_ports;
    Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds demo_pace = std::chrono::milliseconds(60);
    std::chrono::milliseconds read_timeout = std::chrono::milliseconds(100);
    SerialLimits limits;
};

// The PC's ports from the platform, the real clock and sleeper.
SerialSetup default_serial_setup();

// Opens `port` at `baud` for `owner` and starts its reader (or the demo's
// replay). Only a listed port, named exactly as listed, is opened.
std::expected<std::shared_ptr<SerialSession>, std::string> serial_open(const SerialSetup& setup, std::string owner,
                                                                       std::string_view port, std::uint32_t baud,
                                                                       SerialEventSink sink);

// The reader's body: reads until the flag is raised or the port or a limit
// ends the capture, then raises the flag and sends the last event. It holds
// only what it uses, never the session, so it never waits for itself.
void serial_reader(std::string owner, std::string session_id, CancelFlag stop, std::unique_ptr<SerialDevice> port,
                   const SerialEventSink& sink, const SerialSetup& setup);

// The demo's body: the log one line per event at the demo pace.
void demo_uart_source(std::string owner, std::string session_id, CancelFlag stop, std::string_view log,
                      const SerialEventSink& sink, Sleeper& sleeper, std::chrono::milliseconds pace);

} // namespace vade
