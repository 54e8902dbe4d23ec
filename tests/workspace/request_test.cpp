/*
 * Tests `decode_request`, which turns parsed JSON into the `Request` variant, together with the
 * helpers around it. A table of cases pins the exact error text of each refusal, including which
 * fault wins when several are present, beside near misses that must decode. Further tests check
 * that the operation tag may stand anywhere in the object, and that the array form lists fields by
 * position. They also check that every alternative of `Request` decodes to its expected value in
 * variant order, and that device rows, value lists and the fuzz corpus seeds round-trip. String
 * builders assemble the request text around a default target, so each case shows only the part it
 * changes.
 */
#include "workspace/request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vade {
namespace {

// The operation names in their fixed order, written out here rather than
// taken from the code, so that a reordering shows.
const std::string all_operations =
    "one of `iphone_service`, `syslog_start`, `syslog_stop`, `settings_get`, `settings_save`, `records_list`, "
    "`record_get`, `record_save`, `repair_reports`, `unassigned_reports`, `link_report`, `attach_report`, "
    "`record_delete`, `tools_status`, `tools_install_adb`, `tools_select`, `tools_prerequisite`, `open_data`, "
    "`android_devices`, `hardware_start`, `hardware_stop`, `hardware_auto`, `android_control`, `iphone_read`, "
    "`iphone_monitor_start`, `iphone_monitor_state`, `iphone_monitor_stop`, `iphone_mode`, `restore_select`, "
    "`restore_start`, `restore_state`, `restore_stop`, `android_app_action`, `android_reboot`, `android_agent`, "
    "`file_open`, `export`, `android_collect`, `android_security`, `iphone_devices`, `iphone_collect`, `analyze`, "
    "`serial_ports`, `serial_open`, `serial_write`, `serial_close`, `cancel`";

// The member names as the decoder lists them when refusing an unknown target key. The array form
// of a target takes its five elements in this same order.
const std::string target_keys = "one of `serial`, `transport`, `transport_id`, `label`, `state`";
// The transports as the decoder lists them when refusing an unknown one.
const std::string transports = "one of `adb`, `fastboot`, `iphone`, `recovery`, `dfu`";

// A listed Android phone, with every field but transport_id replaceable.
std::string target(std::string_view extra = "", std::string_view transport = R"("adb")",
                   std::string_view transport_id = "3", std::string_view label = R"("Galaxy S21")") {
    // Built as raw text, so a test can give any field any JSON, even JSON invalid for its type.
    // The defaults describe serial R58M123, transport adb, transport_id 3 and state device.
    std::string t = R"({"serial":"R58M123","transport":)" + std::string(transport);
    // An empty `transport_id` leaves the member out entirely, which is a different case from
    // passing the text null.
    if (!transport_id.empty()) t += R"(,"transport_id":)" + std::string(transport_id);
    t += R"(,"label":)" + std::string(label) + R"(,"state":"device")";
    // `extra` goes in just before the closing brace, so it must start with a comma.
    t += extra;
    return t + "}";
}

// `t` is put in as text without being parsed, and `rest` must start with a comma.
std::string with_target(std::string_view op, const std::string& t, std::string_view rest = "") {
    return R"({"operation":")" + std::string(op) + R"(","target":)" + t + std::string(rest) + "}";
}

// Wraps the given members as the record of a `record_save` request.
std::string record(std::string_view members) {
    return R"({"operation":"record_save","record":{)" + std::string(members) + "}}";
}

// Puts `value` as the command of an `iphone_service` request, so a case can try objects, arrays or
// strings there.
std::string command(std::string_view value) {
    return R"({"operation":"iphone_service","command":)" + std::string(value) + "}";
}

// Wraps the given members into a `serial_open` request.
std::string serial_open(std::string_view members) {
    return R"({"operation":"serial_open",)" + std::string(members) + "}";
}

struct Case {
    std::string name;
    std::string text;
    std::string error; // empty: the request is read
};

// Every refusal the decoder can give, and the near misses that must be read.
const Case cases[] = {
    // The envelope.
    {"operation after its field", R"({"target":)" + target() + R"(,"operation":"syslog_start"})", ""},
    {"cancel alone", R"({"operation":"cancel"})", ""},
    {"cancel as array", R"(["cancel"])", ""},
    {"cancel with a member", R"({"operation":"cancel","force":true})", "unknown field `force`, there are no fields"},
    {"cancel with an element", R"(["cancel",true])", "invalid length 1, expected 0 elements in sequence"},
    {"capital C", R"({"operation":"Cancel"})", "unknown variant `Cancel`, expected " + all_operations},
    {"trailing blank", R"({"operation":"cancel "})", "unknown variant `cancel `, expected " + all_operations},
    {"name is a number", R"({"operation":5})", "invalid type: integer `5`, expected variant identifier"},
    {"name is null", R"({"operation":null})", "invalid type: null, expected variant identifier"},
    {"name in array is a number", R"([0])", "invalid type: integer `0`, expected variant identifier"},
    {"empty object", R"({})", "missing field `operation`"},
    {"no operation member", R"({"target":{}})", "missing field `operation`"},
    {"empty array", R"([])", "missing field `operation`"},
    {"null request", "null", "invalid type: null, expected internally tagged enum Request"},
    {"number request", "7", "invalid type: integer `7`, expected internally tagged enum Request"},
    {"string request", R"("cancel")", "invalid type: string \"cancel\", expected internally tagged enum Request"},
    {"envelope fault before field fault", R"({"aaa":1,"operation":"nope"})",
     "unknown variant `nope`, expected " + all_operations},
    {"payload key with capital letter", R"({"operation":"syslog_start","Target":{}})",
     "unknown field `Target`, expected `target`"},
    {"array too short", R"(["syslog_start"])",
     "invalid length 0, expected struct variant Request::SyslogStart with 1 element"},
    {"array too short, several fields", R"(["restore_start",)" + target() + "]",
     "invalid length 1, expected struct variant Request::RestoreStart with 3 elements"},
    {"array too long", R"(["serial_open","/dev/ttyUSB0",115200,1])",
     "invalid length 3, expected 2 elements in sequence"},
    {"array too long, one field", R"(["records_list","uart","x"])", "invalid length 2, expected 1 element in sequence"},
    {"array element fault before length", R"(["serial_open",5])", "invalid type: integer `5`, expected a string"},

    // u32.
    {"baud", serial_open(R"("port":"COM3","baud":115200)"), ""},
    {"baud max", serial_open(R"("port":"COM3","baud":4294967295)"), ""},
    {"baud minus zero reads as zero", serial_open(R"("port":"COM3","baud":-0)"), ""},
    {"baud fraction", serial_open(R"("port":"COM3","baud":1.5)"), "invalid type: floating point `1.5`, expected u32"},
    {"baud integral fraction", serial_open(R"("port":"COM3","baud":9600.0)"),
     "invalid type: floating point `9600.0`, expected u32"},
    {"baud exponent", serial_open(R"("port":"COM3","baud":1e300)"),
     "invalid type: floating point `1e+300`, expected u32"},
    {"baud negative", serial_open(R"("port":"COM3","baud":-1)"), "invalid value: integer `-1`, expected u32"},
    {"baud too large", serial_open(R"("port":"COM3","baud":4294967296)"),
     "invalid value: integer `4294967296`, expected u32"},
    {"baud beyond 64 bits", serial_open(R"("port":"COM3","baud":18446744073709551616)"),
     "invalid type: floating point `18446744073709551616.0`, expected u32"},
    {"baud boolean", serial_open(R"("port":"COM3","baud":true)"), "invalid type: boolean `true`, expected u32"},
    {"baud string", serial_open(R"("port":"COM3","baud":"9\"6\n")"),
     R"(invalid type: string "9\"6\n", expected u32)"},
    {"baud array", serial_open(R"("port":"COM3","baud":[])"), "invalid type: sequence, expected u32"},
    {"baud object", serial_open(R"("port":"COM3","baud":{})"), "invalid type: map, expected u32"},
    {"unknown member", serial_open(R"("port":"COM3","baud":9600,"zzz":1)"),
     "unknown field `zzz`, expected `port` or `baud`"},
    {"unknown member before missing field", serial_open(R"("zzz":1)"),
     "unknown field `zzz`, expected `port` or `baud`"},
    {"missing baud", serial_open(R"("port":"COM3")"), "missing field `baud`"},
    {"first member by name is reported", serial_open(R"("port":5,"baud":false)"),
     "invalid type: boolean `false`, expected u32"},

    // Optional text and any value.
    {"no permission", with_target("android_app_action", target(), R"(,"action":"details","package":"a.b","user":0)"), ""},
    {"null permission",
     with_target("android_app_action", target(), R"(,"action":"details","package":"a.b","user":0,"permission":null)"),
     ""},
    {"permission number",
     with_target("android_app_action", target(), R"(,"action":"details","package":"a.b","user":0,"permission":3)"),
     "invalid type: integer `3`, expected a string"},
    {"id null", R"({"operation":"record_get","kind":"uart","id":null})", "invalid type: null, expected a string"},
    {"analyze input null", R"({"operation":"analyze","method":"analyzeUart","input":null})", ""},
    {"analyze without input", R"({"operation":"analyze","method":"analyzeUart"})", "missing field `input`"},
    {"erase number", with_target("restore_start", target(), R"(,"firmware_id":"f","erase":1)"),
     "invalid type: integer `1`, expected a boolean"},
    {"restore member mode", with_target("restore_start", target(), R"(,"firmware_id":"f","erase":true,"mode":1)"),
     "unknown field `mode`, expected one of `target`, `firmware_id`, `erase`"},

    // Target.
    {"target with model", with_target("syslog_start", target(R"(,"model":"SM-G991B")")),
     "unknown field `model`, expected " + target_keys},
    {"transport_id absent", with_target("syslog_start", target("", R"("adb")", "")), ""},
    {"transport_id null", with_target("syslog_start", target("", R"("adb")", "null")), ""},
    {"transport_id max", with_target("syslog_start", target("", R"("adb")", "4294967295")), ""},
    {"transport_id too large", with_target("syslog_start", target("", R"("adb")", "4294967296")),
     "invalid value: integer `4294967296`, expected u32"},
    {"transport_id negative", with_target("syslog_start", target("", R"("adb")", "-1")),
     "invalid value: integer `-1`, expected u32"},
    {"transport_id fraction", with_target("syslog_start", target("", R"("adb")", "1.5")),
     "invalid type: floating point `1.5`, expected u32"},
    {"label null", with_target("syslog_start", target("", R"("adb")", "3", "null")),
     "invalid type: null, expected a string"},
    {"label empty", with_target("syslog_start", target("", R"("adb")", "3", R"("")")), ""},
    {"unknown key sorts before bad transport", with_target("syslog_start", target(R"(,"model":1)", R"("usb")")),
     "unknown field `model`, expected " + target_keys},
    {"bad transport sorts before unknown key", with_target("syslog_start", target(R"(,"zzz":1)", R"("usb")")),
     "unknown variant `usb`, expected " + transports},
    {"transport in capitals", with_target("syslog_start", target("", R"("ADB")")),
     "unknown variant `ADB`, expected " + transports},
    {"transport as unit map", with_target("syslog_start", target("", R"({"adb":null})")), ""},
    {"transport as map of empty map", with_target("syslog_start", target("", R"({"dfu":{}})")), ""},
    {"transport map with value", with_target("syslog_start", target("", R"({"adb":1})")),
     "invalid type: integer `1`, expected unit"},
    {"transport map with unknown key", with_target("syslog_start", target("", R"({"usb":1})")),
     "unknown variant `usb`, expected " + transports},
    {"transport empty map", with_target("syslog_start", target("", "{}")),
     "invalid value: map, expected map with a single key"},
    {"transport map of two", with_target("syslog_start", target("", R"({"adb":null,"dfu":null})")),
     "invalid value: map, expected map with a single key"},
    {"transport number", with_target("syslog_start", target("", "0")), "invalid type: integer `0`, expected string or map"},
    {"target as string", with_target("syslog_start", R"("R58M123")"),
     "invalid type: string \"R58M123\", expected struct Target"},
    {"target as null", with_target("syslog_start", "null"), "invalid type: null, expected struct Target"},
    {"target as array", with_target("syslog_start", R"(["R58M123","adb",null,"Galaxy","device"])"), ""},
    {"target array of two", with_target("syslog_start", R"(["R58M123","adb"])"),
     "invalid length 2, expected struct Target with 5 elements"},
    {"target array of six", with_target("syslog_start", R"(["R58M123","adb",null,"Galaxy","device",1])"),
     "invalid length 6, expected 5 elements in sequence"},
    {"target array needs transport_id element", with_target("syslog_start", R"(["R58M123","adb","Galaxy","device"])"),
     "invalid type: string \"Galaxy\", expected u32"},

    // RecordInput.
    {"record without id", record(R"("kind":"uart","title":"t","target":"d","data":{})"), ""},
    {"record id null", record(R"("kind":"uart","id":null,"title":"t","target":"d","data":{})"), ""},
    {"record data null", record(R"("kind":"uart","title":"t","target":"d","data":null)"), ""},
    {"record without data", record(R"("kind":"uart","title":"t","target":"d")"), "missing field `data`"},
    {"record target object", record(R"("kind":"uart","title":"t","target":{},"data":1)"),
     "invalid type: map, expected a string"},
    {"record missing title and data", record(R"("target":"d","kind":"pin")"), "missing field `title`"},
    {"record kind unknown", record(R"("kind":"photo","title":"t","target":"d","data":1)"),
     "unknown variant `photo`, expected one of `uart`, `android`, `iphone`, `panic`, `repair`, `component`, `pin`"},
    {"record unknown key", record(R"("kind":"uart","title":"t","target":"d","data":1,"order":"x")"),
     "unknown field `order`, expected one of `kind`, `id`, `title`, `target`, `data`"},
    {"record as array too short", R"({"operation":"record_save","record":["uart"]})",
     "invalid length 1, expected struct RecordInput with 5 elements"},
    {"record not a record", R"({"operation":"record_save","record":true})",
     "invalid type: boolean `true`, expected struct RecordInput"},

    // Other value lists.
    {"file_open syslog", R"({"operation":"file_open","kind":"syslog"})",
     "unknown variant `syslog`, expected `uart` or `panic`"},
    {"export format", R"({"operation":"export","format":"doc","name":"n","content":"c"})",
     "unknown variant `doc`, expected one of `txt`, `json`, `pdf`"},
    {"reboot mode", with_target("android_reboot", target(), R"(,"mode":"fastboot")"),
     "unknown variant `fastboot`, expected one of `system`, `recovery`, `bootloader`, `shutdown`, `edl`"},

    // Command.
    {"command open", command(R"({"action":"open","service":"check_imei","panel":"p1","top":64})"), ""},
    {"command index 2 is close", command(R"({"action":2,"panel":"p1"})"), ""},
    {"command close as array", command(R"(["close","p1"])"), ""},
    {"command action last", command(R"({"panel":"p1","top":3,"action":"resize"})"), ""},
    {"command Close", command(R"({"action":"Close","panel":"p1"})"),
     "unknown variant `Close`, expected one of `open`, `resize`, `close`, `browser`"},
    {"command index 4", command(R"({"action":4,"panel":"p1"})"),
     "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    {"command negative index", command(R"({"action":-1,"panel":"p1"})"),
     "invalid type: integer `-1`, expected variant identifier"},
    {"command fractional index", command(R"({"action":1.0,"panel":"p1"})"),
     "invalid type: floating point `1.0`, expected variant identifier"},
    {"command without action", command(R"({"panel":"p1"})"), "missing field `action`"},
    {"command empty array", command("[]"), "missing field `action`"},
    {"command string", command(R"("open")"), "invalid type: string \"open\", expected internally tagged enum Command"},
    {"resize without top", command(R"({"action":"resize","panel":"p1"})"), "missing field `top`"},
    {"resize top negative", command(R"({"action":"resize","panel":"p1","top":-1})"),
     "invalid value: integer `-1`, expected u32"},
    {"open service number", command(R"({"action":"open","service":2,"panel":"p1","top":0})"),
     "invalid type: integer `2`, expected string or map"},
    {"browser with url", command(R"({"action":"browser","service":"check_icloud","url":"https://x"})"),
     "unknown field `url`, expected `service`"},
    {"resize array too short", command(R"(["resize","p1"])"),
     "invalid length 1, expected struct variant Command::Resize with 2 elements"},
    {"close array too long", command(R"([2,"p1","p2"])"), "invalid length 2, expected 1 element in sequence"},

    // Settings inside a request.
    {"settings without iphone_dir",
     R"({"operation":"settings_save","settings":{"theme":"dark","compact":false,"large_text":false,)"
     R"("auto_open":false,"notify_complete":false,"workshop":"","contact":"","technician":"","adb_dir":""}})",
     "missing field `iphone_dir`"},
    {"settings not an object", R"({"operation":"settings_save","settings":null})",
     "invalid type: null, expected struct Settings"},
    {"settings in array form", R"({"operation":"settings_save","settings":["dark"]})",
     "invalid type: sequence, expected struct Settings"},
};

// The table's cases show that when several members are faulty, the one whose name sorts first is
// reported. For example, baud is reported before port, model before transport and transport before
// zzz. They also pin the number limits: 4294967295 is the largest u32 read, 4294967296 is an
// out-of-range integer, and 18446744073709551616 no longer fits an integer and is reported as
// floating point.
TEST(DecodeRequest, CasesTable) {
    for (const auto& c : cases) {
        // Each case must first parse as JSON, so a failure here points at the case text rather
        // than at the decoder.
        auto value = parse_json(c.text);
        ASSERT_TRUE(value) << c.name << ": " << value.error();
        // Decoding works on the parsed value, so the number forms in the table (-0, 9600.0, 1e300)
        // reach the decoder as `parse_json` stored them.
        auto request = decode_request(*value);
        // An empty expected error means the case must be read.
        if (c.error.empty()) {
            EXPECT_TRUE(request) << c.name << ": " << request.error();
        } else {
            // Refused cases compare the full text. A change of wording, quoting or list order in a
            // message fails here.
            ASSERT_FALSE(request) << c.name << " was read";
            EXPECT_EQ(request.error(), c.error) << c.name;
        }
    }
}

Target phone() {
    // The `Target` that `target()` decodes to with its defaults.
    return {.serial = "R58M123", .transport = Transport::adb, .transport_id = 3, .label = "Galaxy S21", .state = "device"};
}

Request decode_text(std::string_view text) {
    // Expects the text to parse and to decode. On failure it records the failure and returns
    // `Cancel`, so the caller's comparison fails instead of reading an error as a value.
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    auto request = decode_request(*value);
    EXPECT_TRUE(request) << text << ": " << request.error();
    return request ? *request : Request{op::Cancel{}};
}

TEST(DecodeRequest, SameRequestWhereverTheTagStandsAndInArrayForm) {
    const Request expected = op::SyslogStart{phone()};
    // The tag first, the tag last, the array form and transport given as a single-key map with a
    // null value must all give the same request.
    EXPECT_EQ(decode_text(R"({"operation":"syslog_start","target":)" + target() + "}"), expected);
    EXPECT_EQ(decode_text(R"({"target":)" + target() + R"(,"operation":"syslog_start"})"), expected);
    // The array form is positional: the operation name, then the target as five elements with
    // transport_id 3.
    EXPECT_EQ(decode_text(R"(["syslog_start",["R58M123","adb",3,"Galaxy S21","device"]])"), expected);
    EXPECT_EQ(decode_text(with_target("syslog_start", target("", R"({"adb":null})"))), expected);
}

TEST(DecodeRequest, OptionalFieldsAndCommandForms) {
    auto app = std::get<op::AndroidAppAction>(
        decode_text(with_target("android_app_action", target(), R"(,"action":"details","package":"a.b","user":0)")));
    // An absent permission decodes as an empty optional.
    EXPECT_FALSE(app.permission);
    auto none = std::get<op::SyslogStart>(decode_text(with_target("syslog_start", target("", R"("adb")", "null"))));
    // A null `transport_id` decodes as empty, just like an absent one.
    EXPECT_FALSE(none.target.transport_id);
    auto saved = std::get<op::RecordSave>(decode_text(record(R"("kind":"uart","id":"","title":"t","target":"d","data":null)")));
    // An empty id string is kept as a present, empty id, unlike null or absence. Data given as
    // null stays a JSON null.
    ASSERT_TRUE(saved.record.id);
    EXPECT_EQ(*saved.record.id, "");
    EXPECT_TRUE(saved.record.data.is_null());

    const Request close = op::IphoneService{CommandClose{"p1"}};
    // The action may be given by name or by index 2, in object or array form, and before or after
    // panel. All four forms give the same close command.
    EXPECT_EQ(decode_text(command(R"({"action":2,"panel":"p1"})")), close);
    EXPECT_EQ(decode_text(command(R"(["close","p1"])")), close);
    EXPECT_EQ(decode_text(command(R"([2,"p1"])")), close);
    EXPECT_EQ(decode_text(command(R"({"panel":"p1","action":"close"})")), close);
}

// Each operation from the JSON the page sends, and what it must read as.
TEST(DecodeRequest, EveryOperation) {
    const std::string t = target();
    // A target without `transport_id`. `ip` leaves that field unset to match.
    const std::string iphone = R"({"serial":"00008030-001A","transport":"iphone","label":"iPhone 12","state":"normal"})";
    const Target ip{.serial = "00008030-001A", .transport = Transport::iphone, .label = "iPhone 12", .state = "normal"};
    // The record text and the `RecordInput` it must decode to, with data holding an integer, a
    // fraction and a null.
    const std::string rec = R"({"kind":"repair","id":"0123456789abcdef0123456789abcdef","title":"OS 12",)"
                            R"("target":"Galaxy S21","data":{"orderNumber":"12","items":[1,2.5,null]}})";
    const RecordInput rin{.kind = RecordKind::repair, .id = "0123456789abcdef0123456789abcdef", .title = "OS 12",
                          .target = "Galaxy S21", .data = json::parse(R"({"orderNumber":"12","items":[1,2.5,null]})")};
    // The settings differ from the defaults in four fields and are written with
    // `settings_to_stored_text`, so the request carries the same text as the stored form, and
    // decoding must rebuild an equal `Settings`.
    Settings settings;
    settings.theme = Theme::gray;
    settings.large_text = true;
    settings.workshop = "Oficina";
    settings.adb_dir = "/opt/adb";
    const std::string settings_text = settings_to_stored_text(settings);

    struct OpCase {
        std::string text;
        Request expected;
    };
    // One row per `Request` alternative, in the variant's order. Each row pairs the JSON the page
    // sends with the value it must decode to.
    const OpCase ops[] = {
        {command(R"({"action":"open","service":"check_imei","panel":"svc-1","top":96})"),
         op::IphoneService{CommandOpen{ServiceKind::check_imei, "svc-1", 96}}},
        {with_target("syslog_start", iphone), op::SyslogStart{ip}},
        {R"({"operation":"syslog_stop"})", op::SyslogStop{}},
        {R"({"operation":"settings_get"})", op::SettingsGet{}},
        {R"({"operation":"settings_save","settings":)" + settings_text + "}", op::SettingsSave{settings}},
        {R"({"operation":"records_list","kind":"component"})", op::RecordsList{RecordKind::component}},
        {R"({"operation":"record_get","kind":"uart","id":"abc"})", op::RecordGet{RecordKind::uart, "abc"}},
        {R"({"operation":"record_save","record":)" + rec + "}", op::RecordSave{rin}},
        {R"({"operation":"repair_reports","repair_id":"r1"})", op::RepairReports{"r1"}},
        {R"({"operation":"unassigned_reports"})", op::UnassignedReports{}},
        {R"({"operation":"link_report","repair_id":"r1","report_id":"p1"})", op::LinkReport{"r1", "p1"}},
        {R"({"operation":"attach_report","repair_id":"r1","request_id":"q1","record":)" + rec + "}",
         op::AttachReport{"r1", "q1", rin}},
        {R"({"operation":"record_delete","kind":"pin","id":"x"})", op::RecordDelete{RecordKind::pin, "x"}},
        {R"({"operation":"tools_status"})", op::ToolsStatus{}},
        {R"({"operation":"tools_install_adb"})", op::ToolsInstallAdb{}},
        {R"({"operation":"tools_select","group":"android"})", op::ToolsSelect{"android"}},
        {R"({"operation":"tools_prerequisite","group":"itunes"})", op::ToolsPrerequisite{"itunes"}},
        {R"({"operation":"open_data"})", op::OpenData{}},
        {R"({"operation":"android_devices"})", op::AndroidDevices{}},
        {with_target("hardware_start", t, R"(,"test":"screen")"), op::HardwareStart{phone(), "screen"}},
        {R"({"operation":"hardware_stop"})", op::HardwareStop{}},
        {with_target("hardware_auto", t, R"(,"test":"audio_auto")"), op::HardwareAuto{phone(), "audio_auto"}},
        {with_target("android_control", t, R"(,"action":"fingerprint_settings")"),
         op::AndroidControl{phone(), AndroidControlAction::fingerprint_settings}},
        {with_target("iphone_read", iphone, R"(,"kind":"panics")"), op::IphoneRead{ip, IphoneReadKind::panics}},
        {with_target("iphone_monitor_start", iphone, R"(,"minutes":15)"), op::IphoneMonitorStart{ip, 15}},
        {R"({"operation":"iphone_monitor_state"})", op::IphoneMonitorState{}},
        {R"({"operation":"iphone_monitor_stop"})", op::IphoneMonitorStop{}},
        {with_target("iphone_mode", iphone, R"(,"enter":true)"), op::IphoneMode{ip, true}},
        {R"({"operation":"restore_select"})", op::RestoreSelect{}},
        {with_target("restore_start", iphone, R"(,"firmware_id":"fw1","erase":false)"),
         op::RestoreStart{ip, "fw1", false}},
        {R"({"operation":"restore_state"})", op::RestoreState{}},
        {R"({"operation":"restore_stop"})", op::RestoreStop{}},
        {with_target("android_app_action", t,
                     R"(,"action":"revoke_permission","package":"com.x","user":10,"permission":"android.permission.CAMERA")"),
         op::AndroidAppAction{phone(), AppAction::revoke_permission, "com.x", 10, "android.permission.CAMERA"}},
        {with_target("android_reboot", t, R"(,"mode":"edl")"), op::AndroidReboot{phone(), RebootMode::edl}},
        {with_target("android_agent", t, R"(,"install":false)"), op::AndroidAgent{phone(), false}},
        {R"({"operation":"file_open","kind":"panic"})", op::FileOpen{LogKind::panic}},
        {R"({"operation":"export","format":"pdf","name":"laudo","content":"<p>ok</p>"})",
         op::Export{ExportFormat::pdf, "laudo", "<p>ok</p>"}},
        {with_target("android_collect", t), op::AndroidCollect{phone()}},
        {with_target("android_security", t), op::AndroidSecurity{phone()}},
        {R"({"operation":"iphone_devices"})", op::IphoneDevices{}},
        {with_target("iphone_collect", iphone, R"(,"sample":true)"), op::IphoneCollect{ip, true}},
        {R"({"operation":"analyze","method":"analyzeUart","input":{"log":"x","n":[1]}})",
         op::Analyze{"analyzeUart", json::parse(R"({"log":"x","n":[1]})")}},
        {R"({"operation":"serial_ports"})", op::SerialPorts{}},
        {R"({"operation":"serial_open","port":"/dev/ttyUSB0","baud":115200})", op::SerialOpen{"/dev/ttyUSB0", 115200}},
        {R"({"operation":"serial_write","session_id":"s1","text":"AT"})", op::SerialWrite{"s1", "AT"}},
        {R"({"operation":"serial_close"})", op::SerialClose{}},
        {R"({"operation":"cancel"})", op::Cancel{}},
    };
    // A new alternative added to `Request` fails this check until a row is added for it.
    ASSERT_EQ(std::size(ops), std::variant_size_v<Request>);
    for (std::size_t i = 0; i < std::size(ops); ++i) {
        const auto& c = ops[i];
        // Rows must follow the variant's alternative order, so row `i` checks alternative `i`.
        ASSERT_EQ(c.expected.index(), i) << "table out of order at " << i;
        EXPECT_EQ(decode_text(c.text), c.expected) << c.text;
        // The wire name round-trips, and the name alone is enough for an
        // operation without fields.
        const std::string name(operation_name(c.expected));
        // Quoting the name keeps a shorter name from matching inside a longer one, such as
        // restore_start inside another restore name.
        EXPECT_NE(c.text.find('"' + name + '"'), std::string::npos) << name;
    }
}

TEST(Target, DeviceListRowCanBeSentBack) {
    Target t = phone();
    // The expected text has the members sorted by name, transport as plain text and `transport_id`
    // as a number.
    EXPECT_EQ(dump_json(target_to_json(t)),
              R"({"label":"Galaxy S21","serial":"R58M123","state":"device","transport":"adb","transport_id":3})");
    t.transport = Transport::dfu;
    t.transport_id.reset();
    // With the transport set to dfu and no `transport_id`, the row carries null for it.
    const json row = target_to_json(t);
    EXPECT_TRUE(row["transport_id"].is_null());
    auto back = decode_request(json{{"operation", "syslog_start"}, {"target", row}});
    ASSERT_TRUE(back) << back.error();
    // Sending that row back inside a request gives back a `Target` equal to the one written.
    EXPECT_EQ(std::get<op::SyslogStart>(*back).target, t);
}

// The fuzzer's seeds are meant to be requests the page sends; a seed that no
// longer decodes would only exercise the refusals.
TEST(DecodeRequest, FuzzSeedsDecode) {
    // The corpus sits beside the test data directory: take that directory's parent, then
    // fuzz/corpus/decoder.
    const std::filesystem::path dir = std::filesystem::path(VADE_TEST_DATA_DIR).parent_path() / "fuzz" / "corpus" / "decoder";
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Each seed is read whole in binary mode, so its bytes reach `parse_json` unchanged.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto value = parse_json(text.str());
        ASSERT_TRUE(value) << entry.path() << ": " << value.error();
        auto request = decode_request(*value);
        EXPECT_TRUE(request) << entry.path() << ": " << request.error();
        ++seeds;
    }
    // Without this, an empty corpus directory would pass with nothing checked.
    EXPECT_GT(seeds, 0u);
}

TEST(ValueLists, TextsRoundTrip) {
    // `to_text` gives back the lowercase names the decoder reads.
    EXPECT_EQ(to_text(Transport::recovery), "recovery");
    EXPECT_EQ(to_text(AndroidControlAction::oem_tests), "oem_tests");
    EXPECT_EQ(to_text(AppAction::revoke_permission), "revoke_permission");
    EXPECT_EQ(to_text(ServiceKind::check_icloud), "check_icloud");
    EXPECT_EQ(to_text(RecordKind::pin), "pin");
    EXPECT_EQ(from_text<RecordKind>("component"), RecordKind::component);
    // `from_text` matches case exactly, so "Component" gives nullopt.
    EXPECT_EQ(from_text<RecordKind>("Component"), std::nullopt);
    // The counts pin how many values each list holds, so adding or removing a value means updating
    // these numbers.
    EXPECT_EQ(ValueList<AndroidControlAction>::names.size(), 16u);
    EXPECT_EQ(ValueList<AppAction>::names.size(), 8u);
}

} // namespace
} // namespace vade
