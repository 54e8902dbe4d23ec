/*
 * Prepares a phone for a guided hardware test and later puts it back. start_hardware_test checks
 * the test name and the target, opens a loopback listener and reads three system settings. It then
 * forwards the listener's port to the phone, wakes the phone and changes only the settings it
 * could read. Finally it starts serve_device_test on the session's thread, with a clean-up that
 * restores those settings. The command that opens the page is returned rather than run;
 * open_hardware_test_page runs it later.
 */
#include "android/guided_test_session.h"

#include <algorithm>
#include <utility>

#include "android/android_target.h"
#include "base/lines.h"
#include "base/white_space.h"
#include "platform/loopback_socket.h"
#include "platform/random.h"

namespace vade {
namespace {

constexpr std::uint32_t settings_timeout = 5;
constexpr std::uint32_t reverse_timeout = 8;
constexpr std::uint32_t page_timeout = 10;

// Only these keys are read, changed and restored.
constexpr std::array<std::string_view, 3> saved_keys = {"screen_brightness", "screen_brightness_mode",
                                                        "screen_off_timeout"};

// These tests also get a fixed brightness with automatic mode changed.
bool is_screen_test(std::string_view test) { return test == "screen" || test == "brightness" || test == "touch"; }

bool saved(const std::vector<SavedSetting>& settings, std::string_view key) {
    return std::any_of(settings.begin(), settings.end(), [&](const SavedSetting& s) { return s.key == key; });
}

std::string tcp_port(std::uint16_t port) { return "tcp:" + std::to_string(port); }

std::expected<void, std::string> run_checked(const OutsideTools& tools, const Target& target,
                                             std::vector<std::string> args, std::uint32_t timeout) {
    auto out = run_adb_for_target(tools, target, args, timeout);
    if (!out) return std::unexpected(out.error());
    if (auto ok = check_tool_exit(*out); !ok) return std::unexpected(ok.error());
    return {};
}

} // namespace

bool is_guided_test_name(std::string_view name) {
    return std::find(guided_test_names.begin(), guided_test_names.end(), name) != guided_test_names.end();
}

// Keeps only a value that can be written back as it is. "null" marks an unset key, which is
// restored by deleting it; otherwise the value must be 1 to 10 digits. " 128\n" gives "128", while
// "-1" or "" give nothing, and that key is then never changed.
std::optional<std::string> savable_setting(std::string_view read) {
    std::string_view t = trim_white_space(read);
    if (t == "null") return std::string(t);
    if (t.empty() || t.size() > 10) return std::nullopt;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(t);
}

void end_hardware_session(const OutsideTools& tools, const Target& target, std::uint16_t port,
                          const std::vector<SavedSetting>& saved_settings) {
    // A phone that went away, or another one in its place, is not touched.
    if (!require_android_target(tools, target)) return;
    (void)run_adb_for_target(tools, target, {"reverse", "--remove", tcp_port(port)}, settings_timeout);
    // The outcome of each step is ignored, so one failed removal or write does not stop the rest.
    for (const auto& s : saved_settings) {
        if (s.text == "null")
            (void)run_adb_for_target(tools, target, {"shell", "settings", "delete", "system", s.key}, settings_timeout);
        else
            (void)run_adb_for_target(tools, target, {"shell", "settings", "put", "system", s.key, s.text},
                                     settings_timeout);
    }
}

std::expected<GuidedTestStarted, std::string> start_hardware_test(const OutsideTools& tools, const Target& target,
                                                                  const std::string& test, GuidedTestSetup setup) {
    // The name goes into the page's URL on a phone shell line.
    if (!is_guided_test_name(test)) return std::unexpected(std::string(guided_test_invalid));
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());

    auto listener = listen_on_loopback();
    if (!listener) return std::unexpected(std::string(guided_page_unprepared));
    // A port of 0 cannot be forwarded, so the listener is closed and the start is refused.
    if (listener->port == 0) {
        close_socket(listener->fd);
        return std::unexpected(std::string(guided_port_unavailable));
    }
    const std::uint16_t port = listener->port;
    // Closed here on every failure below; the server owns it once started.
    struct ListenerGuard {
        int fd;
        ~ListenerGuard() { close_socket(fd); }
    } guard{listener->fd};

    // The token becomes part of the only page path the server serves; the session id goes into
    // each event.
    const std::string token = new_id();
    const std::string session_id = new_id();

    std::vector<SavedSetting> saved_settings;
    // A failed read skips the key, and the saved() checks below then leave that setting untouched.
    for (std::string_view key : saved_keys) {
        auto read = run_adb_for_target(tools, target, {"shell", "settings", "get", "system", std::string(key)},
                                       settings_timeout);
        if (!read) continue;
        if (auto text = savable_setting(read->stdout)) saved_settings.push_back({std::string(key), std::move(*text)});
    }

    // Restores the phone through fresh tools. It is used only for failures before the server
    // starts, because cleanup_tools is moved into on_end afterwards.
    auto cleanup = [&] {
        if (!setup.cleanup_tools) return;
        if (auto fresh = setup.cleanup_tools()) end_hardware_session(*fresh, target, port, saved_settings);
    };
    if (auto ok = run_checked(tools, target, {"reverse", tcp_port(port), tcp_port(port)}, reverse_timeout); !ok) {
        cleanup();
        return std::unexpected(ok.error());
    }
    if (auto ok = run_checked(tools, target, {"shell", "input", "keyevent", "KEYCODE_WAKEUP"}, settings_timeout);
        !ok) {
        cleanup();
        return std::unexpected(ok.error());
    }
    // 900000 ms equals the server's default deadline, so the screen does not time out while the
    // test can still run.
    if (saved(saved_settings, "screen_off_timeout"))
        (void)run_adb_for_target(tools, target, {"shell", "settings", "put", "system", "screen_off_timeout", "900000"},
                                 settings_timeout);
    if (is_screen_test(test)) {
        if (saved(saved_settings, "screen_brightness_mode"))
            (void)run_adb_for_target(tools, target,
                                     {"shell", "settings", "put", "system", "screen_brightness_mode", "0"},
                                     settings_timeout);
        if (saved(saved_settings, "screen_brightness"))
            (void)run_adb_for_target(tools, target, {"shell", "settings", "put", "system", "screen_brightness", "200"},
                                     settings_timeout);
    }

    const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
    // The test name was checked against guided_test_names before it is placed in this shell
    // argument.
    const std::string page_url = base_url + "/test/" + token + "/?test=" + test;
    std::vector<std::string> page_command = {"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d",
                                             page_url};

    // The session's cancel flag is handed to the server as its stop flag.
    auto session = std::make_shared<HardwareSession>(setup.owner, session_id);
    GuidedTestServer server{
        .listen_fd = guard.fd,
        .port = port,
        .token = token,
        .session_id = session_id,
        .owner = setup.owner,
        .test = test,
        .stop = session->cancel,
        .assets = std::move(setup.assets),
        .emit = std::move(setup.emit),
        .on_end = [make_tools = std::move(setup.cleanup_tools), target, port, saved_settings] {
            // The lambda holds its own copies of the target, port and saved settings, because it
            // runs on the server's thread after this function has returned.
            if (!make_tools) return;
            if (auto fresh = make_tools()) end_hardware_session(*fresh, target, port, saved_settings);
        },
        .limits = setup.limits,
    };
    // From here the server owns the listener, so the guard must not close it.
    guard.fd = -1;
    session->start([server = std::move(server)]() mutable { serve_device_test(std::move(server)); });
    // The page is not opened yet; the caller runs page_command through open_hardware_test_page.
    return GuidedTestStarted{std::move(session), std::move(page_command)};
}

std::expected<void, std::string> open_hardware_test_page(const OutsideTools& tools, const Target& target,
                                                         const std::vector<std::string>& page_command) {
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    auto out = run_adb_for_target(tools, target, page_command, page_timeout);
    if (!out) return std::unexpected(out.error());
    auto printed = check_tool_exit(*out);
    if (!printed) return std::unexpected(printed.error());
    // A successful exit is not enough: any printed line that begins with "Error:" counts as the
    // page not opening.
    for (auto line : split_lines(*printed))
        // Trimming the end too changes nothing about how the line begins.
        if (trim_white_space(line).starts_with("Error:")) return std::unexpected(std::string(guided_page_not_opened));
    return {};
}

} // namespace vade
