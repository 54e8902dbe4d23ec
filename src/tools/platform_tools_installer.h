// The tools_install_adb operation: downloads the one platform-tools package
// this build trusts, checks it against its pinned digest before anything is
// unpacked or run, installs its programs in a folder named after that digest
// beneath `tools` in the data folder, checks that the new adb runs, and then
// points `adb-current` at that folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "tools/tool_context.h"

namespace vade {

inline constexpr std::string_view download_unavailable = "Download indisponível.";
inline constexpr std::string_view download_no_response = "Não foi possível acessar o Google.";
inline constexpr std::string_view download_invalid_package = "O Google não retornou um pacote de ferramentas válido.";
inline constexpr std::string_view download_interrupted = "Download interrompido.";
inline constexpr std::string_view install_cancelled = "Instalação cancelada.";
inline constexpr std::string_view package_too_large = "O pacote excede 64 MiB.";
inline constexpr std::string_view tools_folder_unavailable = "Pasta de ferramentas indisponível.";
inline constexpr std::string_view install_activation_failed = "Não foi possível ativar a instalação.";
inline constexpr std::string_view pointer_prepare_failed = "Não foi possível preparar a instalação.";
inline constexpr std::string_view pointer_activate_failed = "Não foi possível ativar o ADB.";

// The whole package is held in memory, so it is capped.
inline constexpr std::size_t platform_tools_package_cap = 64 * 1024 * 1024;
inline constexpr std::uint32_t staged_adb_timeout_seconds = 10;

// Where the package comes from and what it must hash to. The product uses
// the build's pinned values; tests construct their own (a local server,
// their CA file). Nothing in the environment can change them.
struct PlatformToolsSource {
    std::string url;                // a versioned https address
    std::string sha256;             // 64 lowercase hexadecimal digits
    std::filesystem::path ca_file;  // empty: the system's roots

    static PlatformToolsSource product();
};

// Steps after a verified download: extracts `package` into `staging`, runs
// the staged adb, and renames the staging folder onto `target` (both inside
// the same `tools` folder). On any failure the staging folder is removed.
std::expected<void, std::string> install_platform_tools(std::string_view package,
                                                        const std::filesystem::path& staging,
                                                        const std::filesystem::path& target,
                                                        const CancelFlag& cancel);

// The whole operation under the context's cancel flag; answers the tool
// status rows, or the sentence the page shows. A failure leaves the current
// pointer and every installed folder as they were.
std::expected<json, std::string> tools_install_adb(const ToolContext& ctx, const PlatformToolsSource& source);

} // namespace vade
