// Serial ports of the PC: which are there (and what USB chip sits behind
// each), and one opened for a console. A port is opened exclusively: a
// second opener, in this process or another, is refused rather than left to
// steal bytes from the first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vade {

enum class SerialPortKind { usb, bluetooth, pci, unknown };

struct SerialPortInfo {
    std::string name;   // the device path, as it is opened
    SerialPortKind kind = SerialPortKind::unknown;
    std::uint16_t usb_vendor = 0;              // USB only
    std::optional<std::string> manufacturer;   // USB only, when the device says
    std::optional<std::string> product;
    friend bool operator==(const SerialPortInfo&, const SerialPortInfo&) = default;
};

// What sysfs under `sysfs_root` says of the tty named `tty` ("ttyUSB0"): its
// kind and, for a USB adapter, the vendor id and texts of the USB device
// above it. Unknown when the tree says nothing usable.
SerialPortInfo describe_tty(const std::filesystem::path& sysfs_root, const std::string& device_path);

// The ports libserialport finds, each described from sysfs under `sysfs_root`.
// Parallel-port names are left out.
std::expected<std::vector<SerialPortInfo>, std::string> list_serial_port_infos(
    const std::filesystem::path& sysfs_root = "/sys");

// The speeds a console may be opened at.
inline constexpr std::uint32_t serial_baud_rates[] = {9600,   19200,  38400,   57600,   115200, 230400,
                                                      460800, 921600, 1500000, 2000000, 3000000};

struct SerialRead {
    enum class Kind { data, timeout, hangup, error } kind;
    std::size_t count = 0;   // bytes read, for data
};

// An open port: 8 data bits, no parity, one stop bit, no flow control, raw.
class SerialDevice {
public:
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    ~SerialDevice();

    // Opens `path` at `baud` (one of serial_baud_rates) and locks it for this
    // opener alone; any failure, a port already held included, is one error.
    static std::expected<std::unique_ptr<SerialDevice>, std::string> open(const std::filesystem::path& path,
                                                                         std::uint32_t baud);
    // A second handle on the same open port (and the same lock), for the reader.
    std::expected<std::unique_ptr<SerialDevice>, std::string> duplicate() const;

    // Waits up to `timeout` for bytes. A far end gone (hang-up, an unplugged
    // adapter) is `hangup`, never an endless run of empty reads.
    SerialRead read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // Waits until what was written has left the port.
    std::expected<void, std::string> drain();

private:
    explicit SerialDevice(int fd) : fd_(fd) {}
    int fd_;
    std::shared_ptr<void> hold_;   // the port's first descriptor, shared by its handles
};

} // namespace vade
