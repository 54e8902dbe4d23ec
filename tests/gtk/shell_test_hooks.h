// What the window tests do to the real shell as a person would, its
// picture, and what they watch of it: built into the test programs only.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/gtk_shell.h"

namespace vade::gtk {

// What the window tests watch.
struct ShellProbe {
    std::string page_script;   // added after the bridge to app-origin top documents
    std::function<void(const std::string& window, std::string text)> on_message;   // from window.webkit.messageHandlers.vadeProbe
    std::function<void(const std::string& window)> on_load_finished;
    std::function<void(const std::string& window, const std::string& command)> on_invoke;
    std::function<void(const std::string& what)> on_refused;   // "context-menu", "inspector", "navigation …"
};

// Sets the probe as the shell's watcher, before the first window (loop thread).
void set_probe(GtkShell& shell, ShellProbe probe);

// Writes a PNG of the window's page; done(error text or empty) on the loop thread.
void snapshot(GtkShell& shell, const std::string& window, std::string png_path,
              std::function<void(std::string error)> done);

// Delivers a key press (and release) to a webview (a window's page or a
// child), or a right click to a window's page, as if it came from the
// keyboard or the mouse. Loop thread.
bool send_key(GtkShell& shell, const std::string& webview, unsigned keyval, unsigned modifiers);
bool send_right_click(GtkShell& shell, const std::string& window);

} // namespace vade::gtk
