#include "workspace/tool_operations.h"

#include "base/utf8.h"
#include "platform/path_rules.h"

namespace vade {

std::expected<ToolGroup, std::string> parse_tool_group(std::string_view group) {
    if (group == "android") return ToolGroup::android;
    if (group == "iphone") return ToolGroup::iphone;
    return std::unexpected(std::string("Grupo de ferramentas inválido."));
}

std::expected<json, std::string> tools_select(ToolGroup group, Dialogs& dialogs, const StoreToolFolder& store) {
    constexpr const char* unavailable = "Pasta indisponível.";
    FileDialog picker;
    picker.title = "Selecionar pasta de ferramentas";
    auto chosen = dialogs.pick_folder(picker);
    // A picker that could not be shown leaves nothing chosen and nothing
    // changed, like a folder we cannot use.
    if (!chosen) return std::unexpected(std::string(unavailable));
    if (!*chosen) return json(nullptr);
    const std::string folder = (*chosen)->string();
    // The folder is kept as settings text: it must be a local absolute path
    // that survives the trip through JSON unchanged.
    if (!is_absolute_folder(folder) || !valid_utf8(folder)) return std::unexpected(std::string(unavailable));
    return store(group, folder);
}

std::expected<json, std::string> tools_prerequisite(std::string_view group, Opener& opener) {
    std::string url;
    if (group == "apple") url = "https://apps.microsoft.com/detail/9np83lwlpz9k";
    else if (group == "android-usb") url = "https://developer.android.com/studio/run/oem-usb";
    else return std::unexpected(std::string("Instalador não reconhecido."));
    if (!opener.open(url)) return std::unexpected(std::string("Não foi possível abrir o instalador."));
    return json(nullptr);
}

} // namespace vade
