/*
 * Builds the list of ports the page shows: each port the lister gives becomes an entry described
 * by describe_serial_port, then one "demo:"-prefixed entry per demo table row follows, and
 * serial_ports_json turns the entries into objects.
 */
#include "serial/serial_ports.h"

#include <cstdint>
#include <optional>

#include "base/white_space.h"

namespace vade {
namespace {

// An unknown vendor id gives no label, leaving the description to the port's own texts.
std::optional<std::string_view> chip_label(std::uint16_t vendor) {
    switch (vendor) {
    case 0x0403: return "FTDI";
    case 0x067B: return "PL2303";
    case 0x10C4: return "CP210x";
    case 0x1A86: return "CH340/CH341";
    default: return std::nullopt;
    }
}

} // namespace

std::string describe_serial_port(const SerialPortInfo& port) {
    switch (port.kind) {
    case SerialPortKind::bluetooth: return "Bluetooth";
    case SerialPortKind::pci:
    case SerialPortKind::unknown: return "Serial";
    case SerialPortKind::usb: break;
    }
    std::vector<std::string> parts;
    for (const auto& text : {port.manufacturer, port.product})
        if (text && !trim_white_space(*text).empty()) parts.push_back(*text);
    if (auto label = chip_label(port.usb_vendor)) {
        bool named = false;
        // The chip label is added only when no kept text already contains it: manufacturer "Acme"
        // and product "Cable" with label L give "Acme · Cable · L".
        for (const auto& part : parts) named = named || part.find(*label) != std::string::npos;
        if (!named) parts.emplace_back(*label);
    }
    // A USB port with no texts and no known vendor is still described.
    if (parts.empty()) return "Serial USB";
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out;
}

std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports(const SerialPortLister& lister) {
    auto ports = lister();
    // The lister's own error text is dropped for the fixed sentence.
    if (!ports) return std::unexpected(std::string(serial_list_failed));
    std::vector<SerialPortEntry> out;
    for (const auto& port : *ports) out.push_back({port.name, describe_serial_port(port), false});
    for (const auto& demo : demo_uart_table())
        out.push_back({std::string(demo_port_prefix) + std::string(demo.id),
                       "Simulação: " + std::string(demo.title), true});
    return out;
}

json serial_ports_json(const std::vector<SerialPortEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
        out.push_back(json{{"description", e.description}, {"is_demo", e.is_demo}, {"name", e.name}});
    return out;
}

} // namespace vade
