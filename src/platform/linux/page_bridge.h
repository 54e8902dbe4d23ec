// The script every app-origin top document gets before its own scripts run:
// the presence flag, the window label and the bridge the pages call.
#pragma once

#include <string>
#include <string_view>

namespace vade::gtk {

// Name of the script-message channel the bridge posts calls to.
inline constexpr std::string_view bridge_channel = "vadeInvoke";
// Function the native side calls (with name and payload as arguments, never
// pasted into the script text) to hand an event to the page.
inline constexpr std::string_view bridge_emit_function = "__VADE_EMIT__";

// The bridge source for one window. The label travels as a JSON literal made
// by the JSON writer.
std::string page_bridge_script(std::string_view window_label);

} // namespace vade::gtk
