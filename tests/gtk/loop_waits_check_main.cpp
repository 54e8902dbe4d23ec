// The watchers' repeated step leaves the loop to what runs below it however
// long the step takes. WebKit hands the page's messages to the loop at
// G_PRIORITY_HIGH_IDLE and GTK lays out and draws just below that, at
// GDK_PRIORITY_REDRAW; a watcher whose step, slower than its period, was due
// again at once kept all of them waiting until it stopped.
// Exits 0 once a source at GDK_PRIORITY_REDRAW has run while a slow step
// goes on being taken, 1 if only the hang bound ends the wait.
#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "loop_waits.h"
#include "support/hang_bound.h"

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Heard {
        GMainLoop* loop;
        int code = 1;
    } heard{loop};

    // Past the step's period, as a look at the whole window is on a loaded machine.
    constexpr gulong slow_step_us = 80'000;
    bool posted = false;
    vade::testing::every_50ms([&heard, &posted] {
        if (!std::exchange(posted, true)) {
            g_idle_add_full(
                GDK_PRIORITY_REDRAW,
                [](gpointer data) -> gboolean {
                    auto* h = static_cast<Heard*>(data);
                    h->code = 0;
                    g_main_loop_quit(h->loop);
                    return G_SOURCE_REMOVE;
                },
                &heard, nullptr);
        }
        g_usleep(slow_step_us);
        return false;
    });
    vade::testing::after(static_cast<unsigned>(vade::testing::hang_bound.count()), [loop] {
        std::fprintf(stderr, "a source below the watcher's step never ran while the step went on\n");
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (heard.code == 0) std::printf("the loop reached a source at GDK_PRIORITY_REDRAW between slow steps\n");
    return heard.code;
}
