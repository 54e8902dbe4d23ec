// The tool operations of the settings screen's tools section: choosing a
// folder of one's own for a group and opening a prerequisite's installer
// page. Where each tool was found is the tool search's (tools.h).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/dialogs.h"
#include "tools/tools.h"

namespace vade {

// "android" or "iphone", exactly; checked before any task starts.
std::expected<ToolGroup, std::string> parse_tool_group(std::string_view group);

// Stores the chosen folder in the group's settings field (the rest as the
// request loaded them) and answers the saved settings as JSON, or the
// store's or validation's sentence.
using StoreToolFolder = std::function<std::expected<json, std::string>(ToolGroup group, const std::string& folder)>;

// The blocking part of tools_select: asks for a folder and stores it. A
// dismissed picker answers null and changes nothing.
std::expected<json, std::string> tools_select(ToolGroup group, Dialogs& dialogs, const StoreToolFolder& store);

// Opens the installer page of "apple" or "android-usb"; answers null.
std::expected<json, std::string> tools_prerequisite(std::string_view group, Opener& opener);

} // namespace vade
