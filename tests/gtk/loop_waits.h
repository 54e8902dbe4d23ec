// How the window watchers wait on the GTK loop: a call a while from now, and
// a step taken again and again until it answers true.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace vade::testing {

// Calls fn once on the loop, ms from now.
inline void after(unsigned ms, std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Calls step 50 ms after its last call ended, until it answers true. A
// repeating timer would count from the start of each call instead: a step
// that takes longer than that (a picture of the whole window on a loaded
// machine) would be due again as soon as it returned, every time, and at
// default priority it would keep the loop from ever reaching what runs
// below it: WebKit's messages from the page, GTK's layout and drawing. The
// page's reports would then arrive only once the watcher gave up waiting.
inline void every_50ms(std::function<bool()> step) {
    after(50, [step = std::move(step)]() mutable {
        if (!step()) every_50ms(std::move(step));
    });
}

} // namespace vade::testing
