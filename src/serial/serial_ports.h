// The ports a console can be opened on: the PC's own, each named after its
// adapter, then the demo ports that replay canned boot logs so the console
// can be tried without hardware.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/serial_port.h"

namespace vade {

inline constexpr std::string_view serial_list_failed = "Não foi possível consultar as portas seriais.";
inline constexpr std::string_view demo_port_prefix = "demo:";

struct SerialPortEntry {
    std::string name;
    std::string description;
    bool is_demo = false;
    friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

struct DemoUart {
    std::string_view id;
    std::string_view title;
    std::string_view log;
};

const std::array<DemoUart, 3>& demo_uart_table();

// What the PC's own ports are; the platform's listing unless a test says otherwise.
using SerialPortLister = std::function<std::expected<std::vector<SerialPortInfo>, std::string>()>;

// The adapter's texts and chip family, or the kind's plain name.
std::string describe_serial_port(const SerialPortInfo& port);

// The real ports in the lister's order, then the demo ports. A failed
// listing gives its sentence and no rows at all.
std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports(const SerialPortLister& lister);

// One object per entry, members in key order.
json serial_ports_json(const std::vector<SerialPortEntry>& entries);

} // namespace vade
