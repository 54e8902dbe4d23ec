/*
 * Restarts a phone into a chosen mode and installs or removes the agent app for the phone's
 * current Android user. Each public call checks the target first. A reboot picks its argument list
 * by transport and only reports that the command was sent. The agent path reads the user id and
 * verifies the package against its manifest before any install. After adb runs, it checks the
 * target and the user again, so a user switch during the run is reported instead of success.
 */
#include "android/reboot_and_agent.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "android/agent_inventory.h"
#include "android/android_target.h"
#include "android/phone_values.h"
#include "base/lines.h"
#include "base/sha256.h"
#include "base/white_space.h"
#include "platform/files.h"

namespace vade {
namespace {

constexpr const char* command_sent = "Comando enviado. Aguarde a reconexão do aparelho.";
constexpr const char* mode_unavailable = "Este modo não está disponível no transporte selecionado.";
constexpr const char* manifest_unavailable = "Manifesto do agente indisponível.";
constexpr const char* manifest_invalid = "Manifesto do agente inválido.";
constexpr const char* package_unavailable = "Pacote do agente indisponível.";
constexpr const char* integrity_failed = "O agente não passou na conferência de integridade.";
constexpr const char* agent_unconfirmed = "O Android não confirmou a operação do agente. Confira a tela do aparelho.";
constexpr const char* agent_user_changed = "O perfil Android mudou. Verifique o agente no perfil correto.";
constexpr const char* agent_installed = "Agente instalado.";
constexpr const char* agent_removed = "Agente removido deste perfil.";

// Far above a real manifest; the package is an Android app of a few MiB.
constexpr std::size_t manifest_cap = 1024 * 1024;
// The most bytes read_regular_file may load for the package before its digest is taken.
constexpr std::size_t package_cap = 512 * 1024 * 1024;

// Every mode has an adb form; shutdown runs as a shell command on the phone. The nullopt after the
// switch is reached only by a value outside the enum.
std::optional<std::vector<std::string>> adb_reboot_args(RebootMode mode) {
    switch (mode) {
    case RebootMode::system: return std::vector<std::string>{"reboot"};
    case RebootMode::recovery: return std::vector<std::string>{"reboot", "recovery"};
    case RebootMode::bootloader: return std::vector<std::string>{"reboot", "bootloader"};
    case RebootMode::shutdown: return std::vector<std::string>{"shell", "reboot", "-p"};
    case RebootMode::edl: return std::vector<std::string>{"reboot", "edl"};
    }
    return std::nullopt;
}

// Shutdown has no fastboot form, so android_reboot answers mode_unavailable for it. The bootloader
// mode is a single word here.
std::optional<std::vector<std::string>> fastboot_reboot_args(RebootMode mode) {
    switch (mode) {
    case RebootMode::system: return std::vector<std::string>{"reboot"};
    case RebootMode::recovery: return std::vector<std::string>{"reboot", "recovery"};
    case RebootMode::bootloader: return std::vector<std::string>{"reboot-bootloader"};
    case RebootMode::shutdown: return std::nullopt;
    case RebootMode::edl: return std::vector<std::string>{"oem", "edl"};
    }
    return std::nullopt;
}

// The package's path once its bytes match the manifest's digest.
std::expected<std::filesystem::path, std::string> verified_agent_package(const std::filesystem::path& runtime_dir) {
    const auto folder = runtime_dir / agent_folder;
    // The manifest is read and parsed before the package, so a missing or malformed manifest fails
    // without loading up to 512 MiB of package.
    auto manifest_file = read_regular_file(folder / agent_manifest_name, manifest_cap);
    if (!manifest_file) return std::unexpected(std::string(manifest_unavailable));
    auto manifest = parse_json(manifest_file->bytes);
    if (!manifest) return std::unexpected(std::string(manifest_invalid));
    const auto package_path = folder / agent_package_file;
    auto package = read_regular_file(package_path, package_cap);
    if (!package) return std::unexpected(std::string(package_unavailable));
    // The digest covers every byte read. The manifest's "sha256" must equal this text exactly, in
    // the form sha256_hex produces. A manifest that parses but is not an object is reported as
    // failed integrity, not as invalid.
    const std::string digest = sha256_hex(package->bytes);
    if (!manifest->is_object()) return std::unexpected(std::string(integrity_failed));
    auto named = manifest->find("sha256");
    if (named == manifest->end() || !named->is_string() || named->get_ref<const std::string&>() != digest)
        return std::unexpected(std::string(integrity_failed));
    return package_path;
}

} // namespace

// "Performing Streamed Install\n  Success \n" passes. "Success: done" and "Failure [X]" do not.
bool has_success_line(std::string_view text) {
    return std::ranges::any_of(split_lines(text), [](std::string_view line) { return trim_white_space(line) == "Success"; });
}

std::expected<json, std::string> android_reboot(const OutsideTools& tools, const Target& target, RebootMode mode) {
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    // Starts as an error, so each branch either overwrites it with a real run or returns. A
    // transport other than adb or fastboot never runs anything.
    std::expected<ToolOutput, std::string> run = std::unexpected(std::string(mode_unavailable));
    if (target.transport == Transport::adb) {
        auto args = adb_reboot_args(mode);
        if (!args) return std::unexpected(std::string(mode_unavailable));
        run = run_adb_for_target(tools, target, *args, reboot_timeout_seconds);
    } else if (target.transport == Transport::fastboot) {
        auto args = fastboot_reboot_args(mode);
        if (!args) return std::unexpected(std::string(mode_unavailable));
        // On the fastboot path the serial goes in as "-s" plus the serial ahead of the mode words,
        // giving e.g. "-s", serial, "oem", "edl".
        std::vector<std::string> full{"-s", target.serial};
        full.insert(full.end(), args->begin(), args->end());
        run = tools.run(ToolKind::fastboot, full, reboot_timeout_seconds);
    } else {
        return std::unexpected(std::string(mode_unavailable));
    }
    if (!run) return std::unexpected(run.error());
    // A run that started but exited badly is still a failure; only a clean exit yields the "sent"
    // message.
    if (auto ok = check_tool_exit(*run); !ok) return std::unexpected(ok.error());
    return json{{"message", command_sent}};
}

std::expected<json, std::string> android_agent(const OutsideTools& tools, const Target& target,
                                               const std::filesystem::path& runtime_dir, bool install) {
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    // The user read here goes into the --user argument, so the package lands in, or leaves, only
    // that profile.
    auto user = current_android_user(tools, target);
    if (!user) return std::unexpected(user.error());

    std::expected<ToolOutput, std::string> run = std::unexpected(std::string());
    if (install) {
        // Verification comes before any adb call, so a failed digest sends nothing to the phone.
        auto package = verified_agent_package(runtime_dir);
        if (!package) return std::unexpected(package.error());
        run = run_adb_for_target(tools, target, {"install", "--user", user_id_text(*user), "-r", package->string()},
                                 agent_install_timeout_seconds);
    } else {
        run = run_adb_for_target(tools, target,
                                 {"shell", "pm", "uninstall", "--user", user_id_text(*user), std::string(agent_package)},
                                 agent_remove_timeout_seconds);
    }
    if (!run) return std::unexpected(run.error());
    // Both a zero exit code and a "Success" line are required; either alone is reported as
    // unconfirmed.
    if (run->code != 0 || !has_success_line(run->stdout)) return std::unexpected(std::string(agent_unconfirmed));

    // The target and the user are read again after the run. If the current user is no longer the
    // one used, the result is refused even though adb printed Success.
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    auto after = current_android_user(tools, target);
    if (!after) return std::unexpected(after.error());
    if (*after != *user) return std::unexpected(std::string(agent_user_changed));
    return json{{"message", install ? agent_installed : agent_removed}};
}

} // namespace vade
