// A child webview moved by the real shell under Xvfb, at the moments a move
// can meet GTK: before the child was ever laid out, twice in one turn, while
// GTK lays the child out (GTK drops a resize queued then), and while the
// window changes size. Each move must end with the child at the bounds it
// was last given. Prints one "ok:"/"FAILED:" line per case and exits 1 on
// any failure, 77 without a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_views.h"
#include "platform/linux/gtk_shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using vade::Bounds;
using vade::gtk::GtkShell;

// Only a hang meets it: a move shows within a frame or two.
constexpr auto hang_bound = std::chrono::minutes(2);
constexpr const char* window_label = "main";

int failures = 0;

GtkWidget* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = all; w && !found; w = w->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
        if (title && std::string(title) == "Zuriz Vade") found = GTK_WIDGET(w->data);
    }
    g_list_free(all);
    return found;
}

std::string text(const Bounds& b) {
    return std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height);
}

// The child as GTK holds it in the window, in physical pixels.
std::string place_of(const std::string& label) {
    GtkWidget* top = main_window();
    GtkWidget* view = top ? find_webview(top, label) : nullptr;
    int x = 0, y = 0;
    if (!view || !gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y)) return "nowhere";
    const int scale = gtk_widget_get_scale_factor(top);
    return text({x * scale, y * scale, static_cast<std::uint32_t>(gtk_widget_get_allocated_width(view) * scale),
                 static_cast<std::uint32_t>(gtk_widget_get_allocated_height(view) * scale)});
}

// Calls done(true) at the first frame the window paints with the child at
// `want`, or done(false) at the hang bound.
void when_placed(const std::string& label, Bounds want, std::function<void(bool)> done) {
    struct Wait {
        std::string label, want;
        std::function<void(bool)> done;
        GdkFrameClock* clock = nullptr;
        gulong painted = 0;
        guint bound = 0;
        void finish(bool ok) {
            g_signal_handler_disconnect(clock, painted);
            g_source_remove(bound);
            auto next = std::move(done);
            delete this;
            next(ok);
        }
    };
    GtkWidget* top = main_window();
    auto* wait = new Wait{label, text(want), std::move(done)};
    wait->clock = gtk_widget_get_frame_clock(top);
    wait->painted = g_signal_connect(wait->clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        if (place_of(w->label) == w->want) w->finish(true);
    }), wait);
    wait->bound = g_timeout_add_seconds(std::chrono::seconds(hang_bound).count(), +[](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        w->bound = 0;
        g_signal_handler_disconnect(w->clock, w->painted);
        auto next = std::move(w->done);
        delete w;
        next(false);
        return G_SOURCE_REMOVE;
    }, wait);
    // A frame even when the child is already there.
    gtk_widget_queue_draw(top);
}

// One case: a child made at `first`, then `move` done once it sits there;
// the child must end at `last`.
struct Case {
    std::string name;
    bool wait_first;   // false: the move comes in the turn that made the child
    std::function<void(GtkShell&, const std::string& label)> move;
    Bounds last;
};

constexpr Bounds first{0, 120, 1000, 680}, between{0, 200, 1000, 600}, lower{0, 360, 1000, 440},
    lowest{0, 500, 1000, 300};

void run_cases(GtkShell& shell, std::shared_ptr<std::vector<Case>> cases, std::size_t i) {
    if (i == cases->size()) {
        shell.exit(failures ? 1 : 0);
        return;
    }
    const Case& c = (*cases)[i];
    const std::string label = "child-" + std::to_string(i);
    auto report = [&shell, cases, i, label](bool ok) {
        const Case& c = (*cases)[i];
        std::printf("%s: %s (at %s, asked %s)\n", ok ? "ok" : "FAILED", c.name.c_str(), place_of(label).c_str(),
                    text(c.last).c_str());
        std::fflush(stdout);
        if (!ok) ++failures;
        (void)shell.close_child_webview(label);
        run_cases(shell, cases, i + 1);
    };
    vade::ChildWebview child{.label = label, .window = window_label, .url = "about:blank", .bounds = first};
    if (auto made = shell.create_child_webview(child); !made) {
        std::printf("FAILED: %s: the child was not made: %s\n", c.name.c_str(), made.error().c_str());
        ++failures;
        run_cases(shell, cases, i + 1);
        return;
    }
    if (!c.wait_first) {
        c.move(shell, label);
        when_placed(label, c.last, report);
        return;
    }
    when_placed(label, first, [&shell, cases, i, label, report](bool ok) {
        if (!ok) {
            std::printf("FAILED: %s: the child never sat at its first place\n", (*cases)[i].name.c_str());
            ++failures;
            (void)shell.close_child_webview(label);
            run_cases(shell, cases, i + 1);
            return;
        }
        (*cases)[i].move(shell, label);
        when_placed(label, (*cases)[i].last, report);
    });
}

} // namespace

int main(int argc, char** argv) {
    auto made = GtkShell::create(argc, argv);
    if (!made) {
        std::printf("no display: %s\n", made.error().c_str());
        return 77;
    }
    GtkShell& shell = **made;
    vade::WindowConfig config;
    config.label = window_label;
    config.page = "index.html";   // nothing serves it: the window's own page plays no part here
    config.title = "Zuriz Vade";
    config.inner_size = {1000, 800};
    if (auto w = shell.create_window(config); !w) {
        std::printf("FAILED: no window: %s\n", w.error().c_str());
        return 1;
    }

    auto cases = std::make_shared<std::vector<Case>>(std::vector<Case>{
        {"moved in the turn that made it, before GTK ever laid it out", false,
         [](GtkShell& s, const std::string& l) { (void)s.set_child_bounds(l, lower); }, lower},
        {"moved twice in one turn: the last bounds win", true,
         [](GtkShell& s, const std::string& l) {
             (void)s.set_child_bounds(l, lower);
             (void)s.set_child_bounds(l, lowest);
         },
         lowest},
        // The move lands while GTK allocates the child, as after a move a
        // layout of the window is under way: GTK drops the resize it queues.
        {"moved while GTK lays the child out", true,
         [](GtkShell& s, const std::string& l) {
             GtkWidget* view = find_webview(main_window(), l);
             struct Once {
                 GtkShell* shell;
                 std::string label;
                 gulong handler = 0;
             };
             auto* once = new Once{&s, l};
             once->handler = g_signal_connect_data(
                 view, "size-allocate", G_CALLBACK(+[](GtkWidget* v, GdkRectangle*, gpointer data) {
                     auto* o = static_cast<Once*>(data);
                     g_signal_handler_disconnect(v, o->handler);
                     (void)o->shell->set_child_bounds(o->label, lower);
                 }),
                 once, [](gpointer data, GClosure*) { delete static_cast<Once*>(data); }, GConnectFlags(0));
             (void)s.set_child_bounds(l, between);
         },
         lower},
        {"moved while the window changes size", true,
         [](GtkShell& s, const std::string& l) {
             gtk_window_resize(GTK_WINDOW(main_window()), 1000, 820);
             (void)s.set_child_bounds(l, lower);
         },
         lower},
    });
    shell.run_on_main([&shell, cases] {
        GtkWidget* top = main_window();
        if (!top || !gtk_widget_get_frame_clock(top)) {
            std::puts("FAILED: the window is not shown");
            shell.exit(1);
            return;
        }
        run_cases(shell, cases, 0);
    });
    return shell.run();
}
