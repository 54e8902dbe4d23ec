// Work handed to the GTK main loop from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace vade::gtk {

// Runs `fn` once on the main loop's thread, at default priority; `fn` is
// released there, or with the loop if it never runs.
inline void post_to_loop(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace vade::gtk
