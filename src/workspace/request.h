// The workbench request: the 47 operations the page can ask for, the records
// and value lists their fields carry, and the reader that turns the JSON value
// of the `request` argument into one of them or into the decoder's message.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "android/phone_actions.h"
#include "base/json.h"
#include "base/target.h"
#include "records/record_types.h"
#include "workspace/decode.h"
#include "workspace/settings.h"

namespace vade {

// ---- value lists -------------------------------------------------------------

enum class IphoneReadKind { diagnostics, cameras, apps, panics, crashes };
// Its names in ValueList<ExportFormat> follow the enumerators' order.
enum class ExportFormat { txt, json, pdf };
// Picks which log an op::FileOpen opens; its two names also appear among the RecordKind names.
enum class LogKind { uart, panic };
// Carried by CommandOpen and CommandBrowser. Both default to create_account, the first enumerator.
enum class ServiceKind { create_account, recover_account, check_imei, blocked_imei, check_icloud };

// The texts a Transport is read from and written as; target_to_json writes `transport` as one of
// these.
template <>
struct ValueList<Transport> {
    // The size is written out, so adding a name needs it raised too. More initializers than the
    // size do not compile, while fewer would leave empty names at the end.
    static constexpr std::array<std::string_view, 5> names{"adb", "fastboot", "iphone", "recovery", "dfu"};
};
template <>
struct ValueList<RecordKind> {
    // The seven texts a RecordKind is read from, used by the record operations and RecordInput's
    // `kind`.
    static constexpr std::array<std::string_view, 7> names{"uart",   "android",   "iphone", "panic",
                                                           "repair", "component", "pin"};
};
template <>
struct ValueList<IphoneReadKind> {
    // Same names and order as the IphoneReadKind enumerators above.
    static constexpr std::array<std::string_view, 5> names{"diagnostics", "cameras", "apps", "panics", "crashes"};
};
template <>
struct ValueList<AndroidControlAction> {
    // Sixteen names; the size must change with the list.
    static constexpr std::array<std::string_view, 16> names{
        "wifi_on",      "wifi_off",     "bluetooth_on",         "bluetooth_off", "torch_on",     "torch_off",
        "vibrate",      "camera_rear",  "camera_front",         "nfc_settings",  "fingerprint_settings",
        "sim_settings", "usb_settings", "battery_settings",     "display_settings", "oem_tests",
    };
};
template <>
struct ValueList<AppAction> {
    // The texts of the actions op::AndroidAppAction can ask for; `revoke_permission` is the one
    // that goes with its optional permission field.
    static constexpr std::array<std::string_view, 8> names{"details",   "force_stop",   "disable",      "enable",
                                                           "uninstall", "deny_overlay", "deny_install", "revoke_permission"};
};
template <>
struct ValueList<RebootMode> {
    // The modes an op::AndroidReboot can ask for.
    static constexpr std::array<std::string_view, 5> names{"system", "recovery", "bootloader", "shutdown", "edl"};
};
template <>
struct ValueList<ExportFormat> {
    // Same names and order as the ExportFormat enumerators.
    static constexpr std::array<std::string_view, 3> names{"txt", "json", "pdf"};
};
template <>
struct ValueList<LogKind> {
    // Same names and order as LogKind.
    static constexpr std::array<std::string_view, 2> names{"uart", "panic"};
};
template <>
struct ValueList<ServiceKind> {
    // Same names and order as the ServiceKind enumerators.
    static constexpr std::array<std::string_view, 5> names{"create_account", "recover_account", "check_imei",
                                                           "blocked_imei", "check_icloud"};
};

// ---- records -------------------------------------------------------------------

template <>
struct RecordDef<Target> {
    // The text naming this record.
    static constexpr std::string_view what = "struct Target";
    // Each entry pairs a JSON key with the Target member it fills, listed in the member order; a
    // new member needs its entry here to be read.
    static constexpr auto fields = std::tuple{
        field("serial", &Target::serial),
        field("transport", &Target::transport),
        field("transport_id", &Target::transport_id),
        field("label", &Target::label),
        field("state", &Target::state),
    };
};

// A device-list row: the five keys, `transport` as its text, `transport_id`
// null or a number.
json target_to_json(const Target& target);

// RecordKind and RecordInput are the store's own values (records/record_types.h).
template <>
struct RecordDef<RecordInput> {
    // The text naming RecordInput.
    static constexpr std::string_view what = "struct RecordInput";
    // The keys of one record to save, used by op::RecordSave and op::AttachReport; `target` and
    // `data` are filled like the other fields, by key.
    static constexpr auto fields = std::tuple{
        field("kind", &RecordInput::kind),
        field("id", &RecordInput::id),
        field("title", &RecordInput::title),
        field("target", &RecordInput::target),
        field("data", &RecordInput::data),
    };
};

// What a service-page operation asks for, tagged by `action` (a name, or the
// alternative's position 0 to 3).
struct CommandOpen {
    // Which service page to open.
    ServiceKind service = ServiceKind::create_account;
    std::string panel;
    // Unsigned, so the field holds no negative offset; zero by default.
    std::uint32_t top = 0;
    // Member-wise equality, so decoded Commands compare by value.
    bool operator==(const CommandOpen&) const = default;
};
struct CommandResize {
    std::string panel;
    std::uint32_t top = 0;
    bool operator==(const CommandResize&) const = default;
};
struct CommandClose {
    std::string panel;
    bool operator==(const CommandClose&) const = default;
};
struct CommandBrowser {
    ServiceKind service = ServiceKind::create_account;
    bool operator==(const CommandBrowser&) const = default;
};

using Command = std::variant<CommandOpen, CommandResize, CommandClose, CommandBrowser>;

// name is the `action` text and alternative the label of this alternative. Its position in Command
// is 0, Resize 1, Close 2, Browser 3.
template <>
struct RecordDef<CommandOpen> {
    static constexpr std::string_view name = "open", alternative = "Open";
    // The keys are read into the members in the order listed.
    static constexpr auto fields = std::tuple{field("service", &CommandOpen::service),
                                              field("panel", &CommandOpen::panel), field("top", &CommandOpen::top)};
};
template <>
struct RecordDef<CommandResize> {
    static constexpr std::string_view name = "resize", alternative = "Resize";
    // Resize carries no service: it only moves a panel already open.
    static constexpr auto fields = std::tuple{field("panel", &CommandResize::panel), field("top", &CommandResize::top)};
};
template <>
struct RecordDef<CommandClose> {
    // Close needs only the panel's name.
    static constexpr std::string_view name = "close", alternative = "Close";
    static constexpr auto fields = std::tuple{field("panel", &CommandClose::panel)};
};
template <>
struct RecordDef<CommandBrowser> {
    static constexpr std::string_view name = "browser", alternative = "Browser";
    // Browser needs only which service to open.
    static constexpr auto fields = std::tuple{field("service", &CommandBrowser::service)};
};

// The tag key is `action`. The last flag is true here and false in request_tag, and of the two
// only Command is described as accepting a position for its tag.
inline constexpr TagSpec command_tag{"action", "internally tagged enum Command", "Command", true};

// Found by argument lookup when a Command is a field.
DecodeStatus read_field(const json& value, Command& out);

// ---- the operations ------------------------------------------------------------

// One struct per operation, holding its fields in declared order.
namespace op {

// Resize and Close pages are answered before the sign-in gate; Open and Browser go through it.
struct IphoneService {
    Command command;
    bool operator==(const IphoneService&) const = default;
};
// Every operation holding a Target member is keyed by that phone's serial for the busy check.
struct SyslogStart {
    Target target;
    bool operator==(const SyslogStart&) const = default;
};
// The operations with no fields: any two values compare equal.
struct SyslogStop { bool operator==(const SyslogStop&) const = default; };
struct SettingsGet { bool operator==(const SettingsGet&) const = default; };
struct SettingsSave {
    Settings settings;
    bool operator==(const SettingsSave&) const = default;
};
struct RecordsList {
    RecordKind kind{};
    bool operator==(const RecordsList&) const = default;
};
struct RecordGet {
    RecordKind kind{};
    std::string id;
    bool operator==(const RecordGet&) const = default;
};
// Wraps a whole RecordInput under the key `record`.
struct RecordSave {
    RecordInput record;
    bool operator==(const RecordSave&) const = default;
};
struct RepairReports {
    std::string repair_id;
    bool operator==(const RepairReports&) const = default;
};
struct UnassignedReports { bool operator==(const UnassignedReports&) const = default; };
struct LinkReport {
    std::string repair_id;
    std::string report_id;
    bool operator==(const LinkReport&) const = default;
};
// Links a new record to a repair in one step, carrying both ids beside the record.
struct AttachReport {
    std::string repair_id;
    std::string request_id;
    RecordInput record;
    bool operator==(const AttachReport&) const = default;
};
struct RecordDelete {
    RecordKind kind{};
    std::string id;
    bool operator==(const RecordDelete&) const = default;
};
struct ToolsStatus { bool operator==(const ToolsStatus&) const = default; };
struct ToolsInstallAdb { bool operator==(const ToolsInstallAdb&) const = default; };
struct ToolsSelect {
    std::string group;
    bool operator==(const ToolsSelect&) const = default;
};
struct ToolsPrerequisite {
    std::string group;
    bool operator==(const ToolsPrerequisite&) const = default;
};
struct OpenData { bool operator==(const OpenData&) const = default; };
struct AndroidDevices { bool operator==(const AndroidDevices&) const = default; };
struct HardwareStart {
    Target target;
    std::string test;
    bool operator==(const HardwareStart&) const = default;
};
struct HardwareStop { bool operator==(const HardwareStop&) const = default; };
struct HardwareAuto {
    Target target;
    std::string test;
    bool operator==(const HardwareAuto&) const = default;
};
struct AndroidControl {
    Target target;
    AndroidControlAction action{};
    bool operator==(const AndroidControl&) const = default;
};
struct IphoneRead {
    Target target;
    IphoneReadKind kind{};
    bool operator==(const IphoneRead&) const = default;
};
// Zero by default.
struct IphoneMonitorStart {
    Target target;
    std::uint32_t minutes = 0;
    bool operator==(const IphoneMonitorStart&) const = default;
};
struct IphoneMonitorState { bool operator==(const IphoneMonitorState&) const = default; };
struct IphoneMonitorStop { bool operator==(const IphoneMonitorStop&) const = default; };
// `enter` chooses between entering the mode and leaving it.
struct IphoneMode {
    Target target;
    bool enter = false;
    bool operator==(const IphoneMode&) const = default;
};
struct RestoreSelect { bool operator==(const RestoreSelect&) const = default; };
// firmware_id must match the id of the selection kept in the firmware slot. `erase` is shown in
// the confirmation and passed on to the restore.
struct RestoreStart {
    Target target;
    std::string firmware_id;
    bool erase = false;
    bool operator==(const RestoreStart&) const = default;
};
struct RestoreState { bool operator==(const RestoreState&) const = default; };
struct RestoreStop { bool operator==(const RestoreStop&) const = default; };
// permission is optional, absent for the actions that need none.
struct AndroidAppAction {
    Target target;
    AppAction action{};
    std::string package;
    std::uint32_t user = 0;
    std::optional<std::string> permission;
    bool operator==(const AndroidAppAction&) const = default;
};
struct AndroidReboot {
    Target target;
    RebootMode mode{};
    bool operator==(const AndroidReboot&) const = default;
};
struct AndroidAgent {
    Target target;
    bool install = false;
    bool operator==(const AndroidAgent&) const = default;
};
struct FileOpen {
    LogKind kind{};
    bool operator==(const FileOpen&) const = default;
};
// Exports the given `content` under `name` in one of the three formats.
struct Export {
    ExportFormat format{};
    std::string name;
    std::string content;
    bool operator==(const Export&) const = default;
};
struct AndroidCollect {
    Target target;
    bool operator==(const AndroidCollect&) const = default;
};
struct AndroidSecurity {
    Target target;
    bool operator==(const AndroidSecurity&) const = default;
};
struct IphoneDevices { bool operator==(const IphoneDevices&) const = default; };
struct IphoneCollect {
    Target target;
    bool sample = false;
    bool operator==(const IphoneCollect&) const = default;
};
// `input` stays an unread JSON value, whatever shape `method` expects.
struct Analyze {
    std::string method;
    json input;
    bool operator==(const Analyze&) const = default;
};
struct SerialPorts { bool operator==(const SerialPorts&) const = default; };
// baud is zero unless given.
struct SerialOpen {
    std::string port;
    std::uint32_t baud = 0;
    bool operator==(const SerialOpen&) const = default;
};
struct SerialWrite {
    std::string session_id;
    std::string text;
    bool operator==(const SerialWrite&) const = default;
};
struct SerialClose { bool operator==(const SerialClose&) const = default; };
struct Cancel { bool operator==(const Cancel&) const = default; };

} // namespace op

// The alternatives in their fixed order: the order of the names in the
// "unknown variant" message.
using Request = std::variant<
    op::IphoneService, op::SyslogStart, op::SyslogStop, op::SettingsGet, op::SettingsSave, op::RecordsList,
    op::RecordGet, op::RecordSave, op::RepairReports, op::UnassignedReports, op::LinkReport, op::AttachReport,
    op::RecordDelete, op::ToolsStatus, op::ToolsInstallAdb, op::ToolsSelect, op::ToolsPrerequisite, op::OpenData,
    op::AndroidDevices, op::HardwareStart, op::HardwareStop, op::HardwareAuto, op::AndroidControl, op::IphoneRead,
    op::IphoneMonitorStart, op::IphoneMonitorState, op::IphoneMonitorStop, op::IphoneMode, op::RestoreSelect,
    op::RestoreStart, op::RestoreState, op::RestoreStop, op::AndroidAppAction, op::AndroidReboot, op::AndroidAgent,
    op::FileOpen, op::Export, op::AndroidCollect, op::AndroidSecurity, op::IphoneDevices, op::IphoneCollect,
    op::Analyze, op::SerialPorts, op::SerialOpen, op::SerialWrite, op::SerialClose, op::Cancel>;

// Requests are tagged by `operation`, and their tag is not taken as a position.
inline constexpr TagSpec request_tag{"operation", "internally tagged enum Request", "Request", false};

// The operation's name on the wire ("syslog_start").
std::string_view operation_name(const Request& request);

// True for the operations that work on one phone and so are keyed by its
// serial: every operation with a target but restore_start, which its own
// slot keeps to one at a time.
bool is_device_operation(std::string_view operation);

// Reads the `request` argument of `workspace_request`. The error is the
// decoder's message without the command layer's "invalid args" prefix.
std::expected<Request, std::string> decode_request(const json& value);

} // namespace vade
