/*
 * Ties each request operation to its wire name, its name in messages and its ordered fields
 * through RecordDef specialisations, which read_tagged uses when decode_request turns JSON into
 * the Request variant. At compile time it also walks every alternative of Request and collects the
 * wire names of operations whose `target` member is declared as Target, leaving out restore_start.
 * is_device_operation searches that list, and busy_key uses it to give such operations a "device:"
 * key. target_to_json and the Command field reader serve the same wire format in the other
 * direction and for nested commands.
 */
#include "workspace/request.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vade {

// Each operation's wire name, its name in messages and its fields in
// declared order (also the order of the array form).
template <>
struct RecordDef<op::IphoneService> {
    // Every specialisation follows this shape: the snake_case wire name, the CamelCase
    // alternative, and a tuple in which `field` pairs each JSON key with the member it fills.
    static constexpr std::string_view name = "iphone_service", alternative = "IphoneService";
    static constexpr auto fields = std::tuple{field("command", &op::IphoneService::command)};
};
template <>
struct RecordDef<op::SyslogStart> {
    static constexpr std::string_view name = "syslog_start", alternative = "SyslogStart";
    // Having a `target` field makes syslog_start a device operation only if the member's declared
    // type is Target. works_on_one_phone checks the type, not the key.
    static constexpr auto fields = std::tuple{field("target", &op::SyslogStart::target)};
};
template <>
struct RecordDef<op::SyslogStop> {
    static constexpr std::string_view name = "syslog_stop", alternative = "SyslogStop";
    // An empty tuple: syslog_stop carries nothing beyond its tag, as do the other operations
    // declared this way.
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::SettingsGet> {
    static constexpr std::string_view name = "settings_get", alternative = "SettingsGet";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::SettingsSave> {
    static constexpr std::string_view name = "settings_save", alternative = "SettingsSave";
    static constexpr auto fields = std::tuple{field("settings", &op::SettingsSave::settings)};
};
template <>
struct RecordDef<op::RecordsList> {
    static constexpr std::string_view name = "records_list", alternative = "RecordsList";
    static constexpr auto fields = std::tuple{field("kind", &op::RecordsList::kind)};
};
template <>
struct RecordDef<op::RecordGet> {
    static constexpr std::string_view name = "record_get", alternative = "RecordGet";
    static constexpr auto fields = std::tuple{field("kind", &op::RecordGet::kind), field("id", &op::RecordGet::id)};
};
template <>
struct RecordDef<op::RecordSave> {
    static constexpr std::string_view name = "record_save", alternative = "RecordSave";
    static constexpr auto fields = std::tuple{field("record", &op::RecordSave::record)};
};
template <>
struct RecordDef<op::RepairReports> {
    static constexpr std::string_view name = "repair_reports", alternative = "RepairReports";
    static constexpr auto fields = std::tuple{field("repair_id", &op::RepairReports::repair_id)};
};
template <>
struct RecordDef<op::UnassignedReports> {
    static constexpr std::string_view name = "unassigned_reports", alternative = "UnassignedReports";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::LinkReport> {
    static constexpr std::string_view name = "link_report", alternative = "LinkReport";
    static constexpr auto fields = std::tuple{field("repair_id", &op::LinkReport::repair_id), field("report_id", &op::LinkReport::report_id)};
};
template <>
struct RecordDef<op::AttachReport> {
    static constexpr std::string_view name = "attach_report", alternative = "AttachReport";
    // Field order fixes the array form, so an attach_report given as an array reads as [repair_id,
    // request_id, record].
    static constexpr auto fields = std::tuple{field("repair_id", &op::AttachReport::repair_id), field("request_id", &op::AttachReport::request_id), field("record", &op::AttachReport::record)};
};
template <>
struct RecordDef<op::RecordDelete> {
    static constexpr std::string_view name = "record_delete", alternative = "RecordDelete";
    static constexpr auto fields = std::tuple{field("kind", &op::RecordDelete::kind), field("id", &op::RecordDelete::id)};
};
template <>
struct RecordDef<op::ToolsStatus> {
    static constexpr std::string_view name = "tools_status", alternative = "ToolsStatus";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::ToolsInstallAdb> {
    static constexpr std::string_view name = "tools_install_adb", alternative = "ToolsInstallAdb";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::ToolsSelect> {
    static constexpr std::string_view name = "tools_select", alternative = "ToolsSelect";
    static constexpr auto fields = std::tuple{field("group", &op::ToolsSelect::group)};
};
template <>
struct RecordDef<op::ToolsPrerequisite> {
    static constexpr std::string_view name = "tools_prerequisite", alternative = "ToolsPrerequisite";
    static constexpr auto fields = std::tuple{field("group", &op::ToolsPrerequisite::group)};
};
template <>
struct RecordDef<op::OpenData> {
    static constexpr std::string_view name = "open_data", alternative = "OpenData";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::AndroidDevices> {
    static constexpr std::string_view name = "android_devices", alternative = "AndroidDevices";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::HardwareStart> {
    static constexpr std::string_view name = "hardware_start", alternative = "HardwareStart";
    // hardware_start and hardware_auto declare the same two keys, in the same order.
    static constexpr auto fields = std::tuple{field("target", &op::HardwareStart::target), field("test", &op::HardwareStart::test)};
};
template <>
struct RecordDef<op::HardwareStop> {
    static constexpr std::string_view name = "hardware_stop", alternative = "HardwareStop";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::HardwareAuto> {
    static constexpr std::string_view name = "hardware_auto", alternative = "HardwareAuto";
    static constexpr auto fields = std::tuple{field("target", &op::HardwareAuto::target), field("test", &op::HardwareAuto::test)};
};
template <>
struct RecordDef<op::AndroidControl> {
    static constexpr std::string_view name = "android_control", alternative = "AndroidControl";
    static constexpr auto fields = std::tuple{field("target", &op::AndroidControl::target), field("action", &op::AndroidControl::action)};
};
template <>
struct RecordDef<op::IphoneRead> {
    static constexpr std::string_view name = "iphone_read", alternative = "IphoneRead";
    static constexpr auto fields = std::tuple{field("target", &op::IphoneRead::target), field("kind", &op::IphoneRead::kind)};
};
template <>
struct RecordDef<op::IphoneMonitorStart> {
    static constexpr std::string_view name = "iphone_monitor_start", alternative = "IphoneMonitorStart";
    // minutes is read like any other field. Any range check on it is left to the code that starts
    // the monitor.
    static constexpr auto fields = std::tuple{field("target", &op::IphoneMonitorStart::target), field("minutes", &op::IphoneMonitorStart::minutes)};
};
template <>
struct RecordDef<op::IphoneMonitorState> {
    static constexpr std::string_view name = "iphone_monitor_state", alternative = "IphoneMonitorState";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::IphoneMonitorStop> {
    static constexpr std::string_view name = "iphone_monitor_stop", alternative = "IphoneMonitorStop";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::IphoneMode> {
    static constexpr std::string_view name = "iphone_mode", alternative = "IphoneMode";
    static constexpr auto fields = std::tuple{field("target", &op::IphoneMode::target), field("enter", &op::IphoneMode::enter)};
};
template <>
struct RecordDef<op::RestoreSelect> {
    static constexpr std::string_view name = "restore_select", alternative = "RestoreSelect";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::RestoreStart> {
    static constexpr std::string_view name = "restore_start", alternative = "RestoreStart";
    // Although restore_start carries a target, works_on_one_phone excludes it by name. busy_key
    // therefore gives it a fresh counter key, not "device:" plus the serial.
    static constexpr auto fields = std::tuple{field("target", &op::RestoreStart::target), field("firmware_id", &op::RestoreStart::firmware_id), field("erase", &op::RestoreStart::erase)};
};
template <>
struct RecordDef<op::RestoreState> {
    static constexpr std::string_view name = "restore_state", alternative = "RestoreState";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::RestoreStop> {
    static constexpr std::string_view name = "restore_stop", alternative = "RestoreStop";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::AndroidAppAction> {
    static constexpr std::string_view name = "android_app_action", alternative = "AndroidAppAction";
    // Five fields; in the array form they must appear as target, action, package, user,
    // permission.
    static constexpr auto fields = std::tuple{field("target", &op::AndroidAppAction::target), field("action", &op::AndroidAppAction::action), field("package", &op::AndroidAppAction::package), field("user", &op::AndroidAppAction::user), field("permission", &op::AndroidAppAction::permission)};
};
template <>
struct RecordDef<op::AndroidReboot> {
    static constexpr std::string_view name = "android_reboot", alternative = "AndroidReboot";
    static constexpr auto fields = std::tuple{field("target", &op::AndroidReboot::target), field("mode", &op::AndroidReboot::mode)};
};
template <>
struct RecordDef<op::AndroidAgent> {
    static constexpr std::string_view name = "android_agent", alternative = "AndroidAgent";
    static constexpr auto fields = std::tuple{field("target", &op::AndroidAgent::target), field("install", &op::AndroidAgent::install)};
};
template <>
struct RecordDef<op::FileOpen> {
    static constexpr std::string_view name = "file_open", alternative = "FileOpen";
    static constexpr auto fields = std::tuple{field("kind", &op::FileOpen::kind)};
};
template <>
struct RecordDef<op::Export> {
    static constexpr std::string_view name = "export", alternative = "Export";
    // The content-size limit is not applied while decoding. The export arm refuses oversized
    // content afterwards.
    static constexpr auto fields = std::tuple{field("format", &op::Export::format), field("name", &op::Export::name), field("content", &op::Export::content)};
};
template <>
struct RecordDef<op::AndroidCollect> {
    static constexpr std::string_view name = "android_collect", alternative = "AndroidCollect";
    static constexpr auto fields = std::tuple{field("target", &op::AndroidCollect::target)};
};
template <>
struct RecordDef<op::AndroidSecurity> {
    static constexpr std::string_view name = "android_security", alternative = "AndroidSecurity";
    static constexpr auto fields = std::tuple{field("target", &op::AndroidSecurity::target)};
};
template <>
struct RecordDef<op::IphoneDevices> {
    static constexpr std::string_view name = "iphone_devices", alternative = "IphoneDevices";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::IphoneCollect> {
    static constexpr std::string_view name = "iphone_collect", alternative = "IphoneCollect";
    static constexpr auto fields = std::tuple{field("target", &op::IphoneCollect::target), field("sample", &op::IphoneCollect::sample)};
};
template <>
struct RecordDef<op::Analyze> {
    static constexpr std::string_view name = "analyze", alternative = "Analyze";
    static constexpr auto fields = std::tuple{field("method", &op::Analyze::method), field("input", &op::Analyze::input)};
};
template <>
struct RecordDef<op::SerialPorts> {
    static constexpr std::string_view name = "serial_ports", alternative = "SerialPorts";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::SerialOpen> {
    static constexpr std::string_view name = "serial_open", alternative = "SerialOpen";
    // The port is named `port`, not `target`, so serial_open never counts as a device operation.
    static constexpr auto fields = std::tuple{field("port", &op::SerialOpen::port), field("baud", &op::SerialOpen::baud)};
};
template <>
struct RecordDef<op::SerialWrite> {
    static constexpr std::string_view name = "serial_write", alternative = "SerialWrite";
    static constexpr auto fields = std::tuple{field("session_id", &op::SerialWrite::session_id), field("text", &op::SerialWrite::text)};
};
template <>
struct RecordDef<op::SerialClose> {
    static constexpr std::string_view name = "serial_close", alternative = "SerialClose";
    static constexpr std::tuple<> fields{};
};
template <>
struct RecordDef<op::Cancel> {
    static constexpr std::string_view name = "cancel", alternative = "Cancel";
    // cancel has no fields, and this operation needs no target to be decoded.
    static constexpr std::tuple<> fields{};
};

// Writes the five target keys, with the transport written as its text.
json target_to_json(const Target& target) {
    json row = json::object();
    row["serial"] = target.serial;
    row["transport"] = std::string(to_text(target.transport));
    // An absent transport_id is written as JSON null, so the key is always present.
    row["transport_id"] = target.transport_id ? json(*target.transport_id) : json(nullptr);
    row["label"] = target.label;
    row["state"] = target.state;
    return row;
}

// Reads a nested command by its own tag. On failure the error is passed on and `out` is left
// unchanged.
DecodeStatus read_field(const json& value, Command& out) {
    auto command = read_tagged<Command>(value, command_tag);
    if (!command) return std::unexpected(std::move(command.error()));
    out = std::move(*command);
    return {};
}

// The tag text of whichever alternative the request holds.
std::string_view operation_name(const Request& request) {
    return tag_text(request);
}

namespace {

// True only for an operation with a member named `target` whose declared type, with const and
// references removed, is Target. For a type without that member the requires-expression yields
// false instead of a compile error.
template <class Op>
constexpr bool works_on_one_phone =
    requires(const Op& o) { requires std::is_same_v<std::remove_cvref_t<decltype(o.target)>, Target>; } &&
    !std::is_same_v<Op, op::RestoreStart>;

template <std::size_t... I>
constexpr auto device_operation_names(std::index_sequence<I...>) {
    // Counts the qualifying alternatives by summing one bool per alternative. For example, if only
    // alternatives 0 and 2 qualify, the array gets 2 slots.
    constexpr std::size_t count = (std::size_t{works_on_one_phone<std::variant_alternative_t<I, Request>>} + ...);
    // The array is sized exactly, so every slot gets filled and none stays empty.
    std::array<std::string_view, count> out{};
    std::size_t at = 0;
    (
        [&] {
            using Op = std::variant_alternative_t<I, Request>;
            // The index advances only for qualifying alternatives, so names end up in variant
            // order with no gaps.
            if constexpr (works_on_one_phone<Op>) out[at++] = RecordDef<Op>::name;
        }(),
        ...);
    return out;
}

// Built once at compile time over every alternative of Request. Adding an alternative with a
// Target `target` adds it to this list automatically.
constexpr auto device_operations = device_operation_names(std::make_index_sequence<std::variant_size_v<Request>>{});

} // namespace

// Compares whole wire names exactly, in a linear scan. An alternative name such as "SyslogStart"
// is not matched.
bool is_device_operation(std::string_view operation) {
    return std::ranges::find(device_operations, operation) != device_operations.end();
}

// Decodes a whole request under the request tag, returning the decoder's error text when the JSON
// fits no operation.
std::expected<Request, std::string> decode_request(const json& value) {
    return read_tagged<Request>(value, request_tag);
}

} // namespace vade
