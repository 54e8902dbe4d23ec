/*
 * Collects a phone's raw diagnostic texts for one target. require_android_target checks the target
 * before anything runs and again after the last run. In between, a fastboot target gets one
 * `fastboot getvar all`, and an adb target gets each line of the capture plan as `adb shell
 * <line>`, in ascending section-name order. The run outcomes go into `collection` and the texts
 * into `sections`, both keyed by section name. The result is returned only if the final check
 * passes.
 */
#include "android/android_collect.h"

#include "android/android_target.h"
#include "base/utf8.h"

namespace vade {
namespace {

// Returned when the embedded plan text does not parse into name-to-line strings.
constexpr const char* plan_invalid = "Plano de captura inválido.";

// Kept as the JSON text it is maintained in; each value goes to the phone's
// shell as one argument after "shell". The lines only read.
constexpr std::string_view capture_plan_text = R"plan({
    "account_dump": "dumpsys account",
    "battery": "dumpsys battery",
    "battery_sysfs": "for supply in battery bms; do for key in cycle_count battery_cycle_count batt_cycle_count charge_full_design charge_full current_now; do f=/sys/class/power_supply/$supply/$key; echo \"ZURIZ_FIELD=$supply/$key\"; cat \"$f\" 2>&1; done; done",
    "batterystats": "dumpsys batterystats | grep -m3 -iE 'Estimated battery capacity|learned battery capacity'",
    "bluetooth": "dumpsys bluetooth_manager",
    "bluetooth_on": "settings get global bluetooth_on",
    "boothistory": "getprop persist.sys.boot.reason.history",
    "camera": "dumpsys media.camera",
    "camera_metadata": "dumpsys media.camera 2>&1 | grep -E 'Number of camera devices:|Camera HAL device|Facing:|Active Camera Clients:|Camera ID:|Permission|denied|Exception'",
    "crash": "logcat -d -b crash -t 300",
    "device_details": "echo ZURIZ_FIELD=cpu_count; getconf _NPROCESSORS_CONF 2>&1; echo ZURIZ_FIELD=cpu_present; cat /sys/devices/system/cpu/present 2>&1; echo ZURIZ_FIELD=device_name; settings get global device_name 2>&1; echo ZURIZ_FIELD=wifi_mac; cat /sys/class/net/wlan0/address 2>&1",
    "df": "df -k /data",
    "dropbox": "dumpsys dropbox",
    "efsstate": "if mount | grep -qE ' on /(mnt/vendor/)?efs '; then echo EFS_MOUNTED=yes; else echo EFS_MOUNTED=no; fi; if [ -d /efs ] || [ -d /mnt/vendor/efs ]; then echo EFS_DIR=present; else echo EFS_DIR=missing; fi",
    "getprop": "getprop",
    "imei_primary": "service call iphonesubinfo 1 s16 com.android.shell",
    "imei_slot_one": "service call iphonesubinfo 4 i32 1 s16 com.android.shell",
    "imei_slot_zero": "service call iphonesubinfo 4 i32 0 s16 com.android.shell",
    "imei_sub_one": "service call iphonesubinfo 3 i32 1 s16 com.android.shell",
    "imei_sub_zero": "service call iphonesubinfo 3 i32 0 s16 com.android.shell",
    "kernel": "cat /proc/version",
    "lockscreen": "dumpsys lock_settings 2>/dev/null | grep -iE 'CredentialType|credential type'",
    "media_totals": "dumpsys diskstats 2>&1 | grep -E '^Photos Size:|^Videos Size:|^App Size:|Permission|denied|Exception'",
    "meminfo": "cat /proc/meminfo",
    "panicinfo": "dumpsys dropbox --print 2>/dev/null | grep -iE -m 30 'Kernel panic|not syncing|Unable to handle kernel|subsys.*restart|SSR|ufshcd|mmc[0-9].*error|I/O error|EXT4-fs error|F2FS-fs|thermal.*shutdown|overheat|smpl|uvlo|ocp|brownout|undervolt|watchdog bark|watchdog bite|Blocked in'",
    "parts": "grep -i 'Name=' /proc/bus/input/devices 2>/dev/null; dumpsys SurfaceFlinger --display-id 2>/dev/null; for f in /sys/class/power_supply/battery/batt_type /sys/class/power_supply/bms/battery_type /sys/class/power_supply/battery/battery_type /sys/class/power_supply/battery/manufacturer /sys/class/power_supply/battery/model_name; do [ -r $f ] && echo \"BAT $f=$(cat $f)\"; done",
    "policy_dump": "dumpsys device_policy",
    "radio": "for p in init.svc.ril-daemon init.svc.vendor.ril-daemon init.svc.cpboot-daemon init.svc.vendor.cpboot-daemon; do echo \"$p=$(getprop $p)\"; done; dumpsys telephony.registry 2>/dev/null | grep -m 16 -E 'mServiceState=|mSignalStrength=|mDataConnectionState='",
    "radiolog": "logcat -b radio -d -t 600 2>/dev/null | grep -iE -m 50 'RADIO_NOT_AVAILABLE|Connect_RILD_Internal.*(failed|refused)|Connection refused|CP[_ ]?CRASH|modem.*(fail|offline)|rild.*(died|fail)|EFS.*(fail|error|corrupt)|NV.*corrupt|baseband'",
    "root": "for f in /system/bin/su /system/xbin/su /sbin/su /su/bin/su /system/app/Superuser.apk /system/app/SuperSU; do [ -e $f ] && echo $f; done; pm list packages 2>/dev/null | grep -iE 'magisk|supersu|kingroot|kingo'",
    "sensors": "dumpsys sensorservice",
    "telephony": "dumpsys telephony.registry",
    "thermal": "dumpsys thermalservice",
    "uptime": "cat /proc/uptime",
    "wifi": "dumpsys wifi",
    "wifi_status": "cmd wifi status"
})plan";

// What a section holds: the output, a line feed and the error output.
std::string joined_text(const ToolOutput& out) { return out.stdout + "\n" + out.stderr; }

} // namespace

std::optional<std::map<std::string, std::string>> capture_plan() {
    // The plan is parsed again on every call. A single non-string value makes the whole plan
    // nothing rather than a partial plan. The std::map orders the entries by name, and that order
    // is the run order.
    auto parsed = parse_json(capture_plan_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::map<std::string, std::string> plan;
    for (const auto& [name, line] : parsed->items()) {
        if (!line.is_string()) return std::nullopt;
        plan.emplace(name, line.get<std::string>());
    }
    return plan;
}

std::expected<json, std::string> android_collect(const PhoneJob& job, const Target& target) {
    // A target that fails this check ends the call before any tool runs.
    if (auto ok = require_android_target(job.tools, target); !ok) return std::unexpected(ok.error());

    json collection = json::object();
    json sections = json::object();
    if (target.transport == Transport::fastboot) {
        // Here a failed run ends the collection with its error, unlike a failed plan line.
        auto run = job.tools.run(ToolKind::fastboot, {"-s", target.serial, "getvar", "all"}, getvar_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        sections["getvar"] = joined_text(*run);
    } else {
        auto plan = capture_plan();
        if (!plan) return std::unexpected(std::string(plan_invalid));
        // Each line has capture_line_timeout_seconds. If all 36 plan lines ran to their 12-second
        // limit, the pass would take 432 seconds.
        for (const auto& [name, line] : *plan) {
            auto run = run_adb_for_target(job.tools, target, {"shell", line}, capture_line_timeout_seconds);
            // A cancel is told apart from an ordinary failure only by the cancel flag. With the
            // flag raised, the whole collection stops with this run's error. Otherwise the section
            // is marked failed, gets no text, and the next line runs.
            if (!run) {
                if (job.cancel.raised()) return std::unexpected(run.error());
                collection[name] = json{{"status", "failed"}};
                continue;
            }
            // The text is kept even when the exit code is nonzero, so shell error output still
            // reaches the section. Only the status records the code.
            collection[name] = json{{"status", run->code == 0 ? "available" : "failed"}};
            // The joined text is cut by utf8_prefix at max_section_chars, 120000.
            sections[name] = std::string(utf8_prefix(joined_text(*run), max_section_chars));
        }
    }

    // A target that no longer passes after the runs makes the call return only the error, and
    // everything collected is dropped.
    if (auto ok = require_android_target(job.tools, target); !ok) return std::unexpected(ok.error());
    // The mode follows the transport; collection and sections share the section names, except that
    // a run with no result has a status but no text.
    return json{{"collection", std::move(collection)},
                {"mode", target.transport == Transport::fastboot ? "fastboot" : "adb"},
                {"sections", std::move(sections)},
                {"serial", target.serial}};
}

} // namespace vade
