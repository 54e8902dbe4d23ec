// The operation arms the road dispatches to: one `arm` per operation of the
// Request, grouped by the subsystem whose work it starts. The road visits the
// request with this overload set, so an operation without an arm is a build
// that does not compile. An operation this build does not carry yet still
// has its arm: it is named in the list below and answers not-available.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "workspace/job_context.h"
#include "workspace/request.h"

namespace vade {

class Workbench;
struct Caller;

using ArmAnswer = std::expected<json, std::string>;

// What the road answers: a value, or text already written (the records list,
// written from its statement).
using RoadReply = std::variant<json, RawJson>;
using RoadAnswer = std::expected<RoadReply, std::string>;

// What an operation this build does not carry answers, instead of pretending to work.
inline constexpr std::string_view operation_not_available = "Esta operação não está disponível nesta versão da bancada.";

// ---- the workbench itself: settings, tools, the data folder, service pages, cancel
ArmAnswer arm(Workbench& bench, const op::IphoneService& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SettingsGet& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SettingsSave& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::ToolsStatus& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::ToolsSelect& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::ToolsPrerequisite& op, const JobContext& job, const Caller& caller);
// Runs inline in the request's task: download, unpack and the staged adb run.
ArmAnswer arm(Workbench& bench, const op::ToolsInstallAdb& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::OpenData& op, const JobContext& job, const Caller& caller);
// The road answers cancel right after the gate, before any busy key; this is that answer.
ArmAnswer arm(Workbench& bench, const op::Cancel& op, const JobContext& job, const Caller& caller);

// ---- records, repair-order links, log files and exports (record_arms.cpp)
std::expected<RawJson, std::string> arm(Workbench& bench, const op::RecordsList& op, const JobContext& job,
                                        const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RecordGet& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RecordSave& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RepairReports& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::UnassignedReports& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::LinkReport& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AttachReport& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RecordDelete& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::FileOpen& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::Export& op, const JobContext& job, const Caller& caller);

// ---- the Android and iPhone device lists (device_list_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::AndroidDevices& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::IphoneDevices& op, const JobContext& job, const Caller& caller);

// ---- remote analysis (analysis_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::Analyze& op, const JobContext& job, const Caller& caller);

// ---- iPhone reads, mode changes, collection and the battery monitor (iphone_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::IphoneRead& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::IphoneMode& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::IphoneCollect& op, const JobContext& job, const Caller& caller);
// Checks the request whole before it ends a running monitor; replies the new state.
ArmAnswer arm(Workbench& bench, const op::IphoneMonitorStart& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::IphoneMonitorState& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::IphoneMonitorStop& op, const JobContext& job, const Caller& caller);

// ---- the UART console (serial_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::SerialPorts& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SerialOpen& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SerialWrite& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SerialClose& op, const JobContext& job, const Caller& caller);

// ---- the iPhone syslog capture (syslog_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::SyslogStart& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::SyslogStop& op, const JobContext& job, const Caller& caller);

// ---- the firmware restore (restore_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::RestoreSelect& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RestoreStart& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RestoreState& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::RestoreStop& op, const JobContext& job, const Caller& caller);

// ---- guided hardware tests in the phone's browser (hardware_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::HardwareStart& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::HardwareStop& op, const JobContext& job, const Caller& caller);

// ---- Android work on one phone (android_arms.cpp)
ArmAnswer arm(Workbench& bench, const op::AndroidCollect& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AndroidSecurity& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AndroidControl& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AndroidAppAction& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AndroidReboot& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::AndroidAgent& op, const JobContext& job, const Caller& caller);
ArmAnswer arm(Workbench& bench, const op::HardwareAuto& op, const JobContext& job, const Caller& caller);

// ---- not in this build: each named here, by subsystem, until its own arm replaces it
template <class Op, class... Listed>
concept one_of = (std::same_as<Op, Listed> || ...);

template <class Op>
concept not_built_yet = one_of<Op>;

template <not_built_yet Op>
ArmAnswer arm(Workbench&, const Op&, const JobContext&, const Caller&) {
    return std::unexpected(std::string(operation_not_available));
}

} // namespace vade
