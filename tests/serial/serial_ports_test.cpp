/*
 * Checks how serial ports are labelled and listed. describe_serial_port builds a label from a
 * port's kind, maker, product and vendor id. list_serial_ports puts real ports before the three
 * demo entries, or returns only an error. The demo logs are checked for size, line count and
 * character rules. describe_tty is run over a temporary sysfs-shaped tree. A last test only
 * sanity-checks the machine's real listing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ranges>

#include "serial/serial_ports.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// Always "/dev/ttyUSB0", so only the vendor id and labels vary between cases.
SerialPortInfo usb(std::uint16_t vendor, std::optional<std::string> maker, std::optional<std::string> product) {
    return {"/dev/ttyUSB0", SerialPortKind::usb, vendor, std::move(maker), std::move(product)};
}

TEST(SerialPortDescription, NamesTheAdapterAndItsChip) {
    struct Case {
        SerialPortInfo port;
        std::string description;
    };
    // Maker and product are joined with " · ", and the chip for a known vendor id is added after
    // them. The first case leaves the chip off because the maker already reads "FTDI". Blank or
    // whitespace-only labels are dropped, leaving the chip alone. An unknown vendor with no labels
    // gives "Serial USB". Non-USB kinds give "Bluetooth" or plain "Serial".
    const Case cases[] = {
        {usb(0x0403, "FTDI", "FT232R USB UART"), "FTDI · FT232R USB UART"},
        {usb(0x1A86, std::nullopt, "USB2.0-Serial CH340"), "USB2.0-Serial CH340 · CH340/CH341"},
        {usb(0x1A86, "QinHeng", "USB Serial"), "QinHeng · USB Serial · CH340/CH341"},
        {usb(0x1234, std::nullopt, std::nullopt), "Serial USB"},
        {usb(0x10C4, "  ", "\t\n"), "CP210x"},
        {usb(0x067B, "Prolific", ""), "Prolific · PL2303"},
        {usb(0x0403, "ftdi chip", std::nullopt), "ftdi chip · FTDI"},   // the label is matched with its case
        {{"/dev/rfcomm0", SerialPortKind::bluetooth}, "Bluetooth"},
        {{"/dev/ttyS4", SerialPortKind::pci}, "Serial"},
        {{"/dev/ttyS0", SerialPortKind::unknown}, "Serial"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_serial_port(c.port), c.description) << c.description;
}

TEST(SerialPortList, RealPortsThenTheDemosAndNothingWhenTheListingFails) {
    auto listed = list_serial_ports([] {
        return std::expected<std::vector<SerialPortInfo>, std::string>(
            std::vector<SerialPortInfo>{usb(0x10C4, "Silicon Labs", "CP2102 USB to UART Bridge Controller")});
    });
    ASSERT_TRUE(listed);
    // One real port plus three demo entries.
    ASSERT_EQ(listed->size(), 4u);
    EXPECT_EQ((*listed)[0], (SerialPortEntry{"/dev/ttyUSB0",
                                             "Silicon Labs · CP2102 USB to UART Bridge Controller · CP210x", false}));
    EXPECT_EQ((*listed)[1], (SerialPortEntry{"demo:qualcomm-ufs-fail", "Simulação: Qualcomm — falha no UFS", true}));
    EXPECT_EQ((*listed)[2].name, "demo:mediatek-kernel-panic");
    EXPECT_EQ((*listed)[3].name, "demo:exynos-ok");
    EXPECT_EQ((*listed)[3].description, "Simulação: Exynos — boot completo");

    // An empty but successful listing still gives all three demos.
    auto none = list_serial_ports([] { return std::expected<std::vector<SerialPortInfo>, std::string>(); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 3u);

    // A failed listing gives only the error, with no demo entries.
    auto failed = list_serial_ports(
        [] { return std::expected<std::vector<SerialPortInfo>, std::string>(std::unexpected("EACCES")); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Não foi possível consultar as portas seriais.");

    const json reply = serial_ports_json(*listed);
    // The expected text has the keys in alphabetical order.
    EXPECT_EQ(dump_json(reply[1]),
              R"({"description":"Simulação: Qualcomm — falha no UFS","is_demo":true,"name":"demo:qualcomm-ufs-fail"})");
}

TEST(DemoLogs, HaveTheirSizesAndLines) {
    struct Want {
        std::string_view id;
        std::size_t bytes, lines;
        std::vector<std::string_view> quoted;
    };
    // Entries follow the table's order, since index i of this array is compared with index i of
    // the table.
    const Want wants[] = {
        {"qualcomm-ufs-fail", 1234, 29,
         {"Format: Log Type - Time(microsec) - Message - Optional Info\n",
          "PM: PON REASON: PM0=0x8000020000000021:0x0\n", " - UFS Boot LUN: 1\n",
          "ufs_link_startup: retrying link startup (3/3)\n", "Error code 3017 at boot_ufs.c Line 512\n",
          " - boot_err_fatal\n"}},
        {"mediatek-kernel-panic", 1444, 36,
         {"Unable to handle kernel NULL pointer dereference at virtual address 0000000000000048\n",
          "Internal error: Oops: 96000005 [#1] PREEMPT SMP\n", "Kernel panic - not syncing: Fatal exception in interrupt\n",
          "Rebooting in 5 seconds..\n", "[PMIC] boot reason: kernel panic (0x5)\n"}},
        {"exynos-ok", 723, 23,
         {"BL1 start: exynos9611 rev 1.1\n", "S-BOOT 9611 rev 3\n", "init: starting service 'zygote'...\n",
          "Zygote  : begin preload\n"}},
    };
    const auto& table = demo_uart_table();
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& demo = table[i];
        const auto& want = wants[i];
        SCOPED_TRACE(std::string(demo.id));
        EXPECT_EQ(demo.id, want.id);
        EXPECT_EQ(demo.log.size(), want.bytes);
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(demo.log, '\n')), want.lines);
        EXPECT_TRUE(demo.log.ends_with('\n'));
        // Rules out NUL and CR bytes. Where char is signed, it also rules out every byte above
        // 0x7F.
        EXPECT_TRUE(std::ranges::all_of(demo.log, [](char c) { return c > 0 && c != '\r'; }));
        // The split also yields an empty piece after the final newline, which passes the length
        // check trivially.
        for (auto line : std::views::split(demo.log, '\n')) EXPECT_LE(std::ranges::distance(line), 99);
        for (auto quoted : want.quoted) EXPECT_NE(demo.log.find(quoted), std::string_view::npos) << quoted;
    }
    EXPECT_TRUE(table[1].log.ends_with("[dramc] DRAM calibration PASS\n"));
    EXPECT_TRUE(table[2].log.ends_with("[   21.004577] init: processing action (sys.boot_completed=1)\n"));
}

// A sysfs tree as the kernel lays it out: class/tty/<name>/device links into devices/.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        // Named from the random seed and the test name, so concurrent runs and tests do not share
        // a tree. remove_all clears anything left over from an earlier run.
        root = fs::temp_directory_path() / ("vade-sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "class" / "tty");
        fs::create_directories(root / "bus" / "pci");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& file, std::string_view text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // As in sysfs, class/tty/<name>/device is a relative symlink into the devices tree.
    void tty(const std::string& name, const fs::path& device_dir) {
        fs::create_directories(root / device_dir);
        fs::create_directories(root / "class" / "tty" / name);
        fs::create_symlink(fs::relative(root / device_dir, root / "class" / "tty" / name),
                           root / "class" / "tty" / name / "device");
    }

    fs::path root;
};

TEST_F(FakeSysfs, FindsTheUsbAdapterAboveTheTtyAndThePciCard) {
    const fs::path usb_device = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The vendor and product files sit on the USB device, two levels above the tty's own
    // directory, so describe_tty has to climb to find them. There is no manufacturer file, so the
    // maker comes back empty.
    write(root / usb_device / "idVendor", "1a86\n");
    write(root / usb_device / "product", "USB2.0-Serial CH340\n");
    tty("ttyUSB0", usb_device / "1-2:1.0" / "ttyUSB0");

    const fs::path pci_card = "devices/pci0000:00/0000:00:1c.0";
    fs::create_directories(root / pci_card);
    // The card's subsystem link into bus/pci is what marks ttyS4 as a PCI port.
    fs::create_symlink(fs::relative(root / "bus" / "pci", root / pci_card), root / pci_card / "subsystem");
    tty("ttyS4", pci_card / "tty" / "ttyS4");

    fs::create_directories(root / "class" / "tty" / "tty1");   // a console with no device

    const SerialPortInfo adapter = describe_tty(root, "/dev/ttyUSB0");
    // The hex text "1a86\n" is read as 0x1A86, and the product loses its trailing newline.
    EXPECT_EQ(adapter, usb(0x1A86, std::nullopt, "USB2.0-Serial CH340"));
    EXPECT_EQ(describe_serial_port(adapter), "USB2.0-Serial CH340 · CH340/CH341");
    EXPECT_EQ(describe_tty(root, "/dev/ttyS4").kind, SerialPortKind::pci);
    EXPECT_EQ(describe_tty(root, "/dev/tty1").kind, SerialPortKind::unknown);
    // A name with no sysfs entry at all is unknown.
    EXPECT_EQ(describe_tty(root, "/dev/ttyACM9").kind, SerialPortKind::unknown);
    // rfcomm0 has no sysfs entry either, yet it is still reported as Bluetooth.
    EXPECT_EQ(describe_tty(root, "/dev/rfcomm0").kind, SerialPortKind::bluetooth);
}

// The machine's own ports (a test runner may have none): device paths, no parallel ports.
TEST(SerialPortList, ThisMachinesPortsAreDevicePaths) {
    // Runs on whatever ports this machine has, possibly none, so it checks only the shape of each
    // name.
    auto ports = list_serial_port_infos();
    ASSERT_TRUE(ports) << ports.error();
    for (const auto& port : *ports) {
        EXPECT_TRUE(port.name.starts_with("/dev/")) << port.name;
        EXPECT_FALSE(fs::path(port.name).filename().string().starts_with("LPT")) << port.name;
    }
}

} // namespace
} // namespace vade
