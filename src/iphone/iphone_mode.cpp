/*
 * Sends the command that moves a listed iPhone between normal mode and Recovery: entering runs
 * ideviceenterrecovery with the UDID, and leaving runs irecovery with the ECID. Any other pairing
 * of direction and mode, DFU included, is refused. Success reports only that the command was sent.
 */
#include "iphone/iphone_mode.h"

#include <vector>

#include "iphone/iphone_list.h"

namespace vade {
namespace {

constexpr std::string_view wrong_mode = "Esta ação exige modo normal para entrar, ou Recovery para sair.";
constexpr std::string_view command_sent = "Comando enviado. Aguarde e atualize a detecção do iPhone.";

} // namespace

std::expected<json, std::string> iphone_mode(const OutsideTools& tools, const Target& target, bool enter) {
    if (auto listed = require_selected_iphone(tools, target); !listed) return std::unexpected(listed.error());

    ToolKind tool;
    std::vector<std::string> args;
    if (enter && target.transport == Transport::iphone) {
        // The listing admits no UDID that could read as an option here.
        tool = ToolKind::ideviceenterrecovery;
        args = {target.serial};
    } else if (!enter && target.transport == Transport::recovery) {
        tool = ToolKind::irecovery;
        // The listed serial holds the ECID's hex digits without "0x", so the prefix is put back
        // for irecovery.
        args = {"-i", "0x" + target.serial, "-n"};
    } else {
        return std::unexpected(std::string(wrong_mode));
    }

    auto run = tools.run(tool, args, mode_change_timeout_seconds);
    if (!run) return std::unexpected(run.error());
    if (auto out = check_tool_exit(*run); !out) return std::unexpected(out.error());
    return json{{"message", command_sent}};
}

} // namespace vade
