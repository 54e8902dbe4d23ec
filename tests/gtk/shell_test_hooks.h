// What the window tests do to the real shell as a person would, and its
// picture: built into the test programs only.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/gtk_shell.h"

namespace vade::gtk {

// Writes a PNG of the window's page; done(error text or empty) on the loop thread.
void snapshot(GtkShell& shell, const std::string& window, std::string png_path,
              std::function<void(std::string error)> done);

// Delivers a key press (and release) to a webview (a window's page or a
// child), or a right click to a window's page, as if it came from the
// keyboard or the mouse. Loop thread.
bool send_key(GtkShell& shell, const std::string& webview, unsigned keyval, unsigned modifiers);
bool send_right_click(GtkShell& shell, const std::string& window);

} // namespace vade::gtk
