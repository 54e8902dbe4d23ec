/*
 * Table-driven checks of the adb and fastboot device-list parsers: recorded tool outputs, single
 * crafted rows that probe each parsing rule, and the count and byte limits. Each case is named in
 * its failure message, so a failing row identifies itself.
 */
#include "android/adb_devices.h"

#include <gtest/gtest.h>

#include "support/fake_tools.h"

namespace vade {
namespace {

// Recorded outputs are read from the devices folder under VADE_TEST_DATA_DIR.
std::string recorded(const std::string& name) {
    return testing::read_text(std::filesystem::path(VADE_TEST_DATA_DIR) / "devices" / name);
}

using Dev = AndroidDevice;
// Short spelling for an absent model or transport id inside the expected rows.
constexpr auto none = std::nullopt;

// Each recorded listing is accepted with its rows in order, CRLF endings included; the banner and
// garbage recordings refuse the whole list with INVALID_RESPONSE.
TEST(ParseAdbDevices, RecordedOutputs) {
    struct Case {
        const char* file;
        std::vector<Dev> devices;
    };
    const Case cases[] = {
        {"adb-none.txt", {}},
        {"adb-three-phones.txt",
         {{"R58M31ABCDE", "device", "SM G973F", 3},
          {"emulator-5554", "device", "sdk gphone64 x86 64", 4},
          {"192.168.1.20:5555", "device", "Redmi Note 7", 7}}},
        {"adb-unauthorized.txt", {{"0123456789ABCDEF", "unauthorized", none, 5}}},
        {"adb-offline.txt", {{"HT7A1B2C3D", "offline", none, none}}},
        {"adb-recovery-sideload.txt",
         {{"R58M31ABCDE", "recovery", "SM G973F", 8}, {"ZY22ABCD12", "sideload", "moto g 7 plus", 9}}},
        {"adb-no-permissions.txt", {{"0123456789ABCDEF", "no_permissions", none, 1}}},
        {"adb-crlf.txt", {{"R58M31ABCDE", "device", "SM A515F", 2}}},
    };
    for (const auto& c : cases) {
        auto got = parse_adb_devices(recorded(c.file));
        ASSERT_TRUE(got) << c.file;
        EXPECT_EQ(*got, c.devices) << c.file;
    }
    for (const char* bad : {"adb-daemon-banner.txt", "adb-garbage.txt"}) {
        auto got = parse_adb_devices(recorded(bad));
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error(), AndroidErrorCode::INVALID_RESPONSE) << bad;
    }
}

TEST(ParseAdbDevices, Lines) {
    // The header must come before any row; repeats of it are skipped, while a row before it or no
    // header at all refuses the list.
    const std::string head = "List of devices attached\n";
    struct Case {
        const char* name;
        std::string out;
        std::optional<Dev> device;   // the one row; absent when the list is refused
    };
    // Rules these rows pin down: underscores in a model become spaces; only the first model: and
    // first transport_id: count, even when that first one is rejected; a model of 129 bytes or
    // more is dropped; a transport id may carry a leading +, must fit 0..4294967295 and is
    // otherwise absent; an unrecognised state becomes "unknown"; tabs and multi-byte Unicode
    // spaces separate words; a serial starting with . or -, holding ; or $, or lacking a state
    // refuses the whole list.
    const Case cases[] = {
        {"other prefixes ignored", head + "S1 device usb:1-1 product:x model:Pixel_7 device:p transport_id:3",
         Dev{"S1", "device", "Pixel 7", 3}},
        {"letters as transport id", head + "S1 offline transport_id:abc", Dev{"S1", "offline", none, none}},
        {"no alone", head + "S1 no", Dev{"S1", "unknown", none, none}},
        {"no then other word", head + "S1 no device", Dev{"S1", "unknown", none, none}},
        {"unknown word", head + "S1 authorizing transport_id:2", Dev{"S1", "unknown", none, 2}},
        {"bootloader", head + "S1 bootloader", Dev{"S1", "bootloader", none, none}},
        {"bare model", head + "S1 device model:", Dev{"S1", "device", "", none}},
        {"model of 128 bytes", head + "S1 device model:" + std::string(128, 'a'), Dev{"S1", "device", std::string(128, 'a'), none}},
        {"model of 129 bytes", head + "S1 device model:" + std::string(129, 'a'), Dev{"S1", "device", none, none}},
        {"first model counts", head + "S1 device model:A model:B", Dev{"S1", "device", "A", none}},
        {"long first model hides later", head + "S1 device model:" + std::string(129, 'a') + " model:B",
         Dev{"S1", "device", none, none}},
        {"first transport counts", head + "S1 device transport_id:x transport_id:4", Dev{"S1", "device", none, none}},
        {"plus sign", head + "S1 device transport_id:+7", Dev{"S1", "device", none, 7}},
        {"lone plus", head + "S1 device transport_id:+", Dev{"S1", "device", none, none}},
        {"empty transport", head + "S1 device transport_id:", Dev{"S1", "device", none, none}},
        {"minus", head + "S1 device transport_id:-3", Dev{"S1", "device", none, none}},
        {"max u32", head + "S1 device transport_id:4294967295", Dev{"S1", "device", none, 4294967295u}},
        {"over u32", head + "S1 device transport_id:4294967296", Dev{"S1", "device", none, none}},
        {"zero", head + "S1 device transport_id:0", Dev{"S1", "device", none, 0}},
        {"tabs and unicode spaces", head + "\xC2\xA0S1\tdevice\xE2\x80\x83transport_id:5\xE3\x80\x80", Dev{"S1", "device", none, 5}},
        {"header twice", head + head + "S1 device\n" + head, Dev{"S1", "device", none, none}},
        {"serial only", head + "S1", none},
        {"serial with leading dot", head + ".S1 device", none},
        {"serial with leading dash", head + "-S1 device", none},
        {"serial with semicolon", head + "S1;reboot device", none},
        {"serial with dollar", head + "$(id) device", none},
        {"line before header", "S1 device\n" + head, none},
        {"no header", "S1 device\n", none},
        {"empty", "", none},
        {"white space only", " \r\n\n", none},
    };
    for (const auto& c : cases) {
        auto got = parse_adb_devices(c.out);
        // A refused case must fail with INVALID_RESPONSE, not with any other error.
        if (!c.device) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), AndroidErrorCode::INVALID_RESPONSE) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        // Each accepted case yields exactly one row.
        ASSERT_EQ(got->size(), 1u) << c.name;
        EXPECT_EQ(got->front(), *c.device) << c.name;
    }
}

// n rows with distinct serials S0, S1, ... and transport ids equal to their index, so only the
// count limit can reject them.
std::string many(int n) {
    std::string out = "List of devices attached\n";
    for (int i = 0; i < n; ++i) out += "S" + std::to_string(i) + " device transport_id:" + std::to_string(i) + "\n";
    return out;
}

TEST(ParseAdbDevices, Limits) {
    // 128 rows are the most accepted; the 129th refuses the whole list.
    EXPECT_EQ(parse_adb_devices(many(128)).value().size(), 128u);
    EXPECT_EQ(parse_adb_devices(many(129)).error(), AndroidErrorCode::INVALID_RESPONSE);
    // A repeated serial refuses the list even when its two rows report different states.
    EXPECT_EQ(parse_adb_devices("List of devices attached\nS1 device\nS1 offline\n").error(),
              AndroidErrorCode::INVALID_RESPONSE);

    std::string at_cap = "List of devices attached\n";
    // Pads the header with newlines to exactly max_adb_devices_bytes: at the cap the list is
    // accepted and empty, one byte more gives OUTPUT_LIMIT rather than INVALID_RESPONSE.
    at_cap += std::string(max_adb_devices_bytes - at_cap.size(), '\n');
    EXPECT_TRUE(parse_adb_devices(at_cap).value().empty());
    EXPECT_EQ(parse_adb_devices(at_cap + "\n").error(), AndroidErrorCode::OUTPUT_LIMIT);
}

// Fastboot output has no header; room is the largest number of serials accepted, and going over
// it, or any bad serial, gives no list at all.
TEST(ParseFastbootDevices, Lines) {
    struct Case {
        const char* name;
        std::string out;
        std::size_t room;
        std::optional<std::vector<std::string>> serials;
    };
    const Case cases[] = {
        {"recorded", recorded("fastboot-two.txt"), 128, std::vector<std::string>{"R58M31ABCDE", "HT7A1B2C3D"}},
        {"empty", "", 128, std::vector<std::string>{}},
        {"blank lines and CRLF", "\r\n  \nS1\tfastboot\r\n\n", 128, std::vector<std::string>{"S1"}},
        {"duplicates kept", "S1 fastboot\nS1 fastboot\n", 128, std::vector<std::string>{"S1", "S1"}},
        {"exactly the room", "S1 fastboot\nS2 fastboot\n", 2, std::vector<std::string>{"S1", "S2"}},
        {"over the room", "S1 fastboot\n", 0, std::nullopt},
        {"bad serial", "-w fastboot\n", 128, std::nullopt},
        {"injection", "S1;reboot fastboot\n", 128, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_fastboot_devices(c.out, c.room), c.serials) << c.name;
}

} // namespace
} // namespace vade
