/*
 * Finds adb, runs it as a captured child process, and reads device properties, battery fields and
 * memory figures from its shell output. run_adb_command reduces every process outcome to either
 * the stdout text or one AndroidErrorCode; run_adb_devices and run_transport_shell build on it.
 * android_read_task ties them together. It lists devices, reads from one device addressed by its
 * transport id, lists again to confirm the same connection is still there, and writes the result
 * as one JSON text.
 */
#include "android/android_commands.h"

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "android/phone_values.h"
#include "base/json.h"
#include "base/lines.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "platform/process.h"

namespace vade {
namespace {

// Passed unchanged to capture_process as its read size and poll period.
constexpr std::size_t read_chunk = 8192;
constexpr std::chrono::milliseconds poll_interval{10};
constexpr std::size_t max_property_bytes = 512;
constexpr std::size_t max_battery_value_bytes = 64;
// 1073741824 KiB is 1 TiB; a larger meminfo figure is dropped.
constexpr std::uint64_t max_memory_kib = 1073741824;
// Below the local data folder, beside the SDK's usual place: where our own
// installer puts the platform tools.
constexpr std::string_view own_platform_tools_folder = "RuzozIvev/tools/platform-tools";

// Only these getprop keys are kept in the properties.
constexpr std::array<std::string_view, 14> property_keys = {
    "ro.product.manufacturer", "ro.product.brand",        "ro.product.model",
    "ro.product.device",       "ro.build.version.release", "ro.build.version.sdk",
    "ro.build.version.security_patch", "ro.product.cpu.abilist", "ro.board.platform",
    "ro.hardware",             "ro.soc.manufacturer",     "ro.soc.model",
    "ro.boot.bootloader",      "ro.build.display.id"};
// Matched against the whole text before a colon, so case and inner spaces must agree exactly.
constexpr std::array<std::string_view, 11> battery_keys = {"AC powered", "USB powered", "Wireless powered", "status",
                                                           "health",     "present",     "level",           "scale",
                                                           "voltage",    "temperature", "technology"};
constexpr std::array<std::string_view, 3> memory_keys = {"MemTotal", "MemAvailable", "MemFree"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

// Accepts an optional leading '+' and then decimal digits only. A lone "+", empty text or any
// other character gives nothing. The guard keeps v * 10 + d within range: at v =
// 1844674407370955161, d = 5 gives exactly UINT64_MAX, while d = 6 is refused because (UINT64_MAX
// - 6) / 10 = 1844674407370955160 is below v.
std::optional<std::uint64_t> parse_u64_plus(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::expected<std::string, AndroidErrorCode> run_transport_shell(const std::filesystem::path& adb,
                                                                 std::uint32_t transport_id,
                                                                 std::vector<std::string> args) {
    // The device is addressed by "-t <transport id>" rather than by serial. The two-argument call
    // uses run_adb_command's default timeout.
    std::vector<std::string> full = {"-t", std::to_string(transport_id), "shell"};
    full.insert(full.end(), args.begin(), args.end());
    return run_adb_command(adb, full);
}

} // namespace

std::expected<std::filesystem::path, AndroidErrorCode> find_adb_executable(const ToolEnvironment& env) {
    // Candidate folders in order: the SDK root, the Android home, then the user SDK and the
    // own-installer folders under the local data folder. The first absolute folder holding a
    // regular file with the platform's adb file name wins. Relative folders are skipped, and the
    // error_code overload turns a failed check into "not found" instead of an exception.
    std::vector<std::filesystem::path> folders;
    if (env.android_sdk_root) folders.emplace_back(std::filesystem::path(*env.android_sdk_root) / "platform-tools");
    if (env.android_home) folders.emplace_back(std::filesystem::path(*env.android_home) / "platform-tools");
    if (env.local_app_data) {
        folders.emplace_back(*env.local_app_data / user_sdk_platform_tools_folder());
        folders.emplace_back(*env.local_app_data / own_platform_tools_folder);
    }
    const std::string name = executable_file_name("adb");
    for (const auto& folder : folders) {
        if (!folder.is_absolute()) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / name, ec)) return folder / name;
    }
    return std::unexpected(AndroidErrorCode::TOOL_MISSING);
}

std::expected<std::string, AndroidErrorCode> run_adb_command(const std::filesystem::path& adb,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds timeout) {
    CaptureRequest request{
        .program = adb,
        .args = args,
        .stdout_cap = android_command_stdout_cap,
        .stderr_cap = android_command_stderr_cap,
        .chunk = read_chunk,
        .timeout = timeout,
        .poll_interval = poll_interval,
    };
    auto run = capture_process(request);
    // Only a start failure with ENOENT counts as a missing tool; any other start error is a tool
    // failure.
    if (!run) return std::unexpected(run.error() == ENOENT ? AndroidErrorCode::TOOL_MISSING : AndroidErrorCode::TOOL_FAILED);
    const CaptureOutcome& o = *run;
    // An overflow wins over every other ending, a clean exit included.
    if (o.end == RunEnd::over_cap || o.out.end == StreamEnd::over_cap || o.err.end == StreamEnd::over_cap)
        return std::unexpected(AndroidErrorCode::OUTPUT_LIMIT);
    // The checks run in a fixed order: overflow, reader failure, timeout, exit status, stream end,
    // UTF-8. So a run that filled a cap and also timed out reports OUTPUT_LIMIT.
    if (o.out.end == StreamEnd::reader_failed || o.err.end == StreamEnd::reader_failed)
        return std::unexpected(AndroidErrorCode::TOOL_FAILED);
    if (o.end == RunEnd::timed_out) return std::unexpected(AndroidErrorCode::TIMEOUT);
    if (o.end != RunEnd::exited || o.code != 0) return std::unexpected(AndroidErrorCode::TOOL_FAILED);
    // Both streams must have reached end of file. A clean exit with a stream that ended any other
    // way still fails.
    if (o.err.end != StreamEnd::eof || o.out.end != StreamEnd::eof) return std::unexpected(AndroidErrorCode::TOOL_FAILED);
    // Only stdout is checked and returned; stderr is read within its cap and then dropped.
    if (!valid_utf8(o.out.bytes)) return std::unexpected(AndroidErrorCode::INVALID_RESPONSE);
    return o.out.bytes;
}

std::expected<std::vector<AndroidDevice>, AndroidErrorCode> run_adb_devices(const std::filesystem::path& adb) {
    auto out = run_adb_command(adb, {"devices", "-l"});
    if (!out) return std::unexpected(out.error());
    return parse_adb_devices(*out);
}

// ordered_json keeps the member order serial, state, model, transport_id. An absent model or
// transport id is written as null rather than left out.
std::string write_android_device(const AndroidDevice& d) {
    ordered_json v;
    v["serial"] = d.serial;
    v["state"] = d.state;
    v["model"] = d.model ? ordered_json(*d.model) : ordered_json(nullptr);
    v["transport_id"] = d.transport_id ? ordered_json(*d.transport_id) : ordered_json(nullptr);
    return dump_json(v);
}

std::string write_android_devices(const std::vector<AndroidDevice>& devices) {
    // An empty list gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i) out += ",";
        out += write_android_device(devices[i]);
    }
    return out + "]";
}

// Expects lines shaped "[key]: [value]". The outer brackets are stripped, then the text splits at
// the first "]: [". For example, "[ro.hardware]: [x]" gives the key ro.hardware and the value x.
// Unlisted keys, empty values and values over 512 bytes are skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> parse_android_properties(std::string_view getprop) {
    std::map<std::string, std::string> out;
    for (std::string_view line : printed_lines(getprop)) {
        if (line.size() < 2 || !line.starts_with('[') || !line.ends_with(']')) continue;
        line = line.substr(1, line.size() - 2);
        auto sep = line.find("]: [");
        if (sep == std::string_view::npos) continue;
        std::string_view key = line.substr(0, sep), value = line.substr(sep + 4);
        if (!one_of(property_keys, key) || value.empty() || value.size() > max_property_bytes) continue;
        out[std::string(key)] = std::string(value);
    }
    return out;
}

std::map<std::string, std::string> parse_battery_dump(std::string_view dump) {
    std::map<std::string, std::string> out;
    for (std::string_view raw : printed_lines(dump)) {
        // Trimming lets an indented "  level: 85" still yield the key "level".
        std::string_view line = trim_white_space(raw);
        // Each colon is tried in turn as the end of the key, and the first prefix that is a known
        // key ends the search for that line. The length limit measures everything after the colon,
        // leading space included, so "level: 85" measures " 85". A known key with an empty or
        // over-long value ends the line with nothing stored.
        for (std::size_t at = line.find(':'); at != std::string_view::npos; at = line.find(':', at + 1)) {
            std::string_view key = line.substr(0, at);
            if (!one_of(battery_keys, key)) continue;
            std::string_view rest = line.substr(at + 1);
            std::string_view value = trim_white_space(rest);
            if (rest.size() <= max_battery_value_bytes && !value.empty()) out[std::string(key)] = std::string(value);
            break;
        }
    }
    return out;
}

// "MemTotal:  7833456 kB" gives MemTotal = 7833456. After the colon, a line must hold exactly a
// number and the unit kB; any other shape is skipped.
std::map<std::string, std::uint64_t> parse_meminfo(std::string_view meminfo) {
    std::map<std::string, std::uint64_t> out;
    for (std::string_view line : printed_lines(meminfo)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        if (!one_of(memory_keys, key)) continue;
        auto words = split_white_space(line.substr(colon + 1));
        if (words.size() != 2 || words[1] != "kB") continue;
        auto value = parse_u64_plus(words[0]);
        if (!value || *value > max_memory_kib) continue;
        out[std::string(key)] = *value;
    }
    return out;
}

bool is_device_still_listed(const std::vector<AndroidDevice>& devices, std::string_view serial,
                            std::uint32_t transport_id) {
    for (const auto& d : devices)
        if (d.serial == serial && d.transport_id == transport_id && d.state == "device") return true;
    return false;
}

std::expected<std::string, AndroidErrorCode> android_read_task(const ToolEnvironment& env, const std::string& serial,
                                                               std::uint32_t transport_id) {
    // adb is found before the target is checked, so a missing adb reports TOOL_MISSING even for a
    // bad target. A transport id of 0 is refused as a target.
    auto adb = find_adb_executable(env);
    if (!adb) return std::unexpected(adb.error());
    if (!is_valid_serial(serial) || transport_id == 0) return std::unexpected(AndroidErrorCode::INVALID_TARGET);

    auto listed = run_adb_devices(*adb);
    if (!listed) return std::unexpected(listed.error());
    const AndroidDevice* device = nullptr;
    // The device is matched on serial and transport id together. unauthorized and offline map to
    // their own codes, and any other state except "device" maps to INVALID_TARGET.
    for (const auto& d : *listed)
        if (d.serial == serial && d.transport_id == transport_id) {
            device = &d;
            break;
        }
    if (!device) return std::unexpected(AndroidErrorCode::DEVICE_CHANGED);
    if (device->state == "unauthorized") return std::unexpected(AndroidErrorCode::UNAUTHORIZED);
    if (device->state == "offline") return std::unexpected(AndroidErrorCode::OFFLINE);
    if (device->state != "device") return std::unexpected(AndroidErrorCode::INVALID_TARGET);
    // The output reports this record from the first listing, not from the second.
    const AndroidDevice first = *device;

    auto getprop = run_transport_shell(*adb, transport_id, {"getprop"});
    if (!getprop) return std::unexpected(getprop.error());
    auto properties = parse_android_properties(*getprop);
    // A failed getprop, or one with no listed property, ends the task. Battery and memory are best
    // effort: a failed run leaves its map empty, which adds a warning below.
    if (properties.empty()) return std::unexpected(AndroidErrorCode::INVALID_RESPONSE);

    std::map<std::string, std::string> battery;
    if (auto dump = run_transport_shell(*adb, transport_id, {"dumpsys", "battery"})) battery = parse_battery_dump(*dump);
    std::map<std::string, std::uint64_t> memory;
    if (auto mem = run_transport_shell(*adb, transport_id, {"cat", "/proc/meminfo"})) memory = parse_meminfo(*mem);

    auto again = run_adb_devices(*adb);
    if (!again) return std::unexpected(again.error());
    // The second listing must show the same serial on the same transport id in state "device".
    // Otherwise DEVICE_CHANGED is returned and none of the readings are.
    if (!is_device_still_listed(*again, serial, transport_id)) return std::unexpected(AndroidErrorCode::DEVICE_CHANGED);

    json props = json::object(), batt = json::object(), mem = json::object();
    for (auto& [k, v] : properties) props[k] = v;
    for (auto& [k, v] : battery) batt[k] = v;
    for (auto& [k, v] : memory) mem[k] = v;
    json warnings = json::array();
    if (battery.empty()) warnings.push_back("BATTERY_UNAVAILABLE");
    if (memory.empty()) warnings.push_back("MEMORY_UNAVAILABLE");
    // The object is built by concatenation, so the key order is always device, properties,
    // battery, memory_kib, warnings.
    return "{\"device\":" + write_android_device(first) + ",\"properties\":" + dump_json(props) +
           ",\"battery\":" + dump_json(batt) + ",\"memory_kib\":" + dump_json(mem) +
           ",\"warnings\":" + dump_json(warnings) + "}";
}

} // namespace vade
