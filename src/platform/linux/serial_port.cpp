/*
 * Finds serial ports and opens them as raw, non-blocking devices. libserialport supplies the list
 * of ports. Each port is classed as Bluetooth, USB or PCI by climbing its sysfs device directory.
 * SerialDevice::open takes the lock and exclusive mode on one descriptor owned by a shared
 * PortHold, and the device reads and writes through a duplicate of it. duplicate() shares that
 * hold, so the port stays locked until the last device closes. Reads poll with a timeout and
 * report data, timeout, hangup or error.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/hex.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// Reads a whole sysfs attribute and strips trailing newlines and carriage returns. It returns
// nullopt only when the file cannot be opened, so an empty file gives an empty string.
std::optional<std::string> read_attribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A missing or unreadable subsystem link sets ec and gives false.
bool is_pci(const fs::path& dir) {
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(dir / "subsystem", ec);
    return !ec && subsystem.filename() == "pci";
}

// Takes one to four hex digits, so "0403" gives 0x0403 (1027). Empty text, longer text, or any
// character that hex_digit_value rejects gives nullopt.
std::optional<std::uint16_t> parse_vendor(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// Only these rates map to termios constants. Any other rate, such as 14400, gives nullopt, and
// open refuses it before touching the device.
std::optional<speed_t> speed_of(std::uint32_t baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    default: return std::nullopt;
    }
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The first descriptor of an open port: it holds the lock and the exclusive
// mode, and goes when the last handle on the port does.
struct PortHold {
    // The descriptor that open locked and put in exclusive mode. The destructor clears the mode
    // before closing it.
    int fd;
    ~PortHold() {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
};

} // namespace

// Names starting with rfcomm count as Bluetooth without a sysfs lookup. If either path cannot be
// resolved, info returns with only what is already set.
SerialPortInfo describe_tty(const fs::path& sysfs_root, const std::string& device_path) {
    SerialPortInfo info{.name = device_path};
    const std::string tty = fs::path(device_path).filename().string();
    if (tty.starts_with("rfcomm")) {
        info.kind = SerialPortKind::bluetooth;
        return info;
    }
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(sysfs_root, ec);
    if (ec) return info;
    fs::path dir = fs::canonical(sysfs_root / "class" / "tty" / tty / "device", ec);
    if (ec) return info;
    // The adapter is the nearest ancestor that carries a USB vendor id.
    for (; dir.has_relative_path() && dir != root && dir.string().starts_with(root.string());
         dir = dir.parent_path()) {
        // The walk stops at the sysfs root, at any path outside it, or at the filesystem root, so
        // no directory above the given root is ever read.
        if (auto vendor_text = read_attribute(dir / "idVendor")) {
            info.kind = SerialPortKind::usb;
            // An id that does not parse reads as vendor 0, but the port still counts as USB.
            info.usb_vendor = parse_vendor(*vendor_text).value_or(0);
            info.manufacturer = read_attribute(dir / "manufacturer");
            info.product = read_attribute(dir / "product");
            return info;
        }
        if (is_pci(dir)) {
            info.kind = SerialPortKind::pci;
            return info;
        }
    }
    return info;
}

// Ports whose file name starts with LPT are skipped. The library's list is freed before returning,
// and a failed listing gives a message instead.
std::expected<std::vector<SerialPortInfo>, std::string> list_serial_port_infos(const fs::path& sysfs_root) {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return std::unexpected(std::string("serial port listing failed"));
    std::vector<SerialPortInfo> out;
    for (sp_port** p = ports; *p; ++p) {
        const char* name = sp_get_port_name(*p);
        if (!name) continue;
        if (fs::path(name).filename().string().starts_with("LPT")) continue;
        out.push_back(describe_tty(sysfs_root, name));
    }
    sp_free_port_list(ports);
    return out;
}

SerialDevice::~SerialDevice() { ::close(fd_); }

// The speed is checked before opening, so an unsupported rate opens nothing. Once the hold exists,
// every early return destroys it, which clears exclusive mode and closes fd.
std::expected<std::unique_ptr<SerialDevice>, std::string> SerialDevice::open(const fs::path& path, std::uint32_t baud) {
    const auto speed = speed_of(baud);
    if (!speed) return std::unexpected(std::string("unsupported speed"));
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("open"));
    auto hold = std::make_shared<PortHold>(fd);
    // The lock keeps other openers that play fair out; the exclusive mode
    // keeps out those that do not (other than the administrator).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno_text("lock"));
    if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(errno_text("exclusive mode"));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return std::unexpected(errno_text("tcgetattr"));
    ::cfmakeraw(&tio);
    // This gives eight data bits, no parity, one stop bit and no hardware or software flow
    // control. CLOCAL ignores the modem lines and CREAD enables the receiver.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at zero, read returns at once with whatever is waiting; the waiting
    // itself happens in poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetspeed(&tio, *speed) != 0) return std::unexpected(errno_text("cfsetspeed"));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return std::unexpected(errno_text("tcsetattr"));
    // The device works on its own duplicate, so the hold's descriptor outlives any one device.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return std::unexpected(errno_text("dup"));
    auto device = std::unique_ptr<SerialDevice>(new SerialDevice(own));
    device->hold_ = std::move(hold);
    return device;
}

std::expected<std::unique_ptr<SerialDevice>, std::string> SerialDevice::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("dup"));
    auto device = std::unique_ptr<SerialDevice>(new SerialDevice(fd));
    device->hold_ = hold_;
    return device;
}

// Waits for input for at most timeout; a negative timeout makes poll wait without limit.
SerialRead SerialDevice::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    pollfd pfd{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    // An interrupted poll counts as a timeout, so the caller simply retries.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return {SerialRead::Kind::timeout};
    if (ready < 0) return {SerialRead::Kind::error};
    // Bytes still waiting are read even when the far end has gone with them.
    if (pfd.revents & POLLIN) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return {SerialRead::Kind::data, static_cast<std::size_t>(n)};
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {SerialRead::Kind::timeout};
        // Readable with nothing to read, or EIO: the line is down.
        return {SerialRead::Kind::hangup};
    }
    // Hangup or error with no input waiting means the port is gone.
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return {SerialRead::Kind::hangup};
    return {SerialRead::Kind::timeout};
}

// Writes every byte, looping over partial writes and interruptions. Each time the output buffer is
// full, it waits up to five seconds for room.
std::expected<void, std::string> SerialDevice::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The descriptor is non-blocking for the reader's sake; a full
            // output buffer gets a few seconds to make room.
            pollfd pfd{.fd = fd_, .events = POLLOUT, .revents = 0};
            const int ready = ::poll(&pfd, 1, 5000);
            if (ready > 0 && !(pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
            if (ready < 0 && errno == EINTR) continue;
            return std::unexpected(std::string("port does not take the bytes"));
        }
        return std::unexpected(errno_text("write"));
    }
    return {};
}

// Blocks until queued output has actually gone out on the line.
std::expected<void, std::string> SerialDevice::drain() {
    if (::tcdrain(fd_) != 0) return std::unexpected(errno_text("tcdrain"));
    return {};
}

} // namespace vade
