/*
 * Stands between Android operations and adb. It checks a target chosen on the page against a fresh
 * device listing and runs adb aimed at that phone by transport id. It also reads the foreground
 * Android user through that same runner. The security reading and the app actions call the listing
 * check and the user reading both before and after their work.
 */
#include "android/android_target.h"

#include <algorithm>

#include "android/android_devices.h"
#include "android/phone_values.h"
#include "base/white_space.h"

namespace vade {
namespace {

constexpr const char* not_android = "Aparelho Android inválido.";
constexpr const char* changed = "O aparelho mudou ou foi desconectado. Atualize a lista.";
constexpr const char* not_authorised = "Desbloqueie o aparelho e autorize a depuração USB.";
constexpr const char* not_adb = "Selecione um aparelho conectado por ADB.";
constexpr const char* no_transport = "Transporte ADB ausente.";
constexpr const char* user_unavailable = "Perfil Android indisponível.";
constexpr const char* user_invalid = "Perfil Android inválido.";

constexpr std::uint32_t user_timeout_seconds = 10;

} // namespace

std::expected<void, std::string> require_android_target(const OutsideTools& tools, const Target& target) {
    // The serial format and the transport are checked first, so a malformed target never costs a
    // listing run.
    if (!is_valid_serial(target.serial) ||
        (target.transport != Transport::adb && target.transport != Transport::fastboot)) {
        return std::unexpected(std::string(not_android));
    }
    auto rows = list_android_devices(tools);
    if (!rows) return std::unexpected(rows.error());
    // All three fields must match. A row with the same serial but a different transport id counts
    // as a changed device.
    auto row = std::ranges::find_if(*rows, [&](const Target& r) {
        return r.serial == target.serial && r.transport == target.transport && r.transport_id == target.transport_id;
    });
    if (row == rows->end()) return std::unexpected(std::string(changed));
    // Fastboot rows need no authorisation check.
    if (target.transport == Transport::fastboot) return {};
    // Any state other than "device", such as "unauthorized" or "offline", or a row without a
    // transport id, gets the unlock-and-authorise sentence.
    if (row->state != "device" || !row->transport_id) return std::unexpected(std::string(not_authorised));
    return {};
}

std::expected<ToolOutput, std::string> run_adb_for_target(const OutsideTools& tools, const Target& target,
                                                          const std::vector<std::string>& args,
                                                          std::uint32_t timeout_seconds) {
    // Fastboot targets are refused here even when they are listed, because only adb can be run
    // this way.
    if (target.transport != Transport::adb || !is_valid_serial(target.serial)) {
        return std::unexpected(std::string(not_adb));
    }
    if (!target.transport_id) return std::unexpected(std::string(no_transport));
    // With transport id 3 and args {"shell", "ls"}, adb receives "-t", "3", "shell", "ls".
    std::vector<std::string> full{"-t", std::to_string(*target.transport_id)};
    full.insert(full.end(), args.begin(), args.end());
    return tools.run(ToolKind::adb, full, timeout_seconds);
}

std::expected<std::uint32_t, std::string> current_android_user(const OutsideTools& tools, const Target& target) {
    auto run = run_adb_for_target(tools, target, {"shell", "am", "get-current-user"}, user_timeout_seconds);
    if (!run) return std::unexpected(run.error());
    auto out = check_tool_exit(*run);
    if (!out) return std::unexpected(out.error());
    // Surrounding whitespace is trimmed, so "0\n" reads as 0. Text that is not a number gives the
    // unavailable sentence, and a number above max_android_user gives the invalid one.
    auto user = parse_u32_text(trim_white_space(*out));
    if (!user) return std::unexpected(std::string(user_unavailable));
    if (*user > max_android_user) return std::unexpected(std::string(user_invalid));
    return *user;
}


} // namespace vade
