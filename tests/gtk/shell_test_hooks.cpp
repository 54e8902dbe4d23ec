#include "shell_test_hooks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace vade::gtk {

void snapshot(GtkShell& shell, const std::string& window, std::string png_path, std::function<void(std::string)> done) {
    GtkWidget* view = shell.webview_widget(window);
    if (!view) {
        done("no window " + window);
        return;
    }
    struct Job {
        std::string path;
        std::function<void(std::string)> done;
    };
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
                std::string text = error ? error->message : "no snapshot";
                if (error) g_error_free(error);
                job->done(text);
                return;
            }
            auto status = cairo_surface_write_to_png(surface, job->path.c_str());
            cairo_surface_destroy(surface);
            job->done(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
        },
        new Job{std::move(png_path), std::move(done)});
}

bool send_key(GtkShell& shell, const std::string& webview, unsigned keyval, unsigned modifiers) {
    GtkWidget* view = shell.webview_widget(webview);
    if (!view) return false;
    GdkWindow* target = gtk_widget_get_window(gtk_widget_get_toplevel(view));
    if (!target) return false;
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    int n = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        if (keyboard) gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

bool send_right_click(GtkShell& shell, const std::string& window) {
    GtkWidget* view = shell.webview_widget(window);
    if (!view) return false;
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = gtk_widget_get_allocated_width(view) / 2.0;
        event->button.y = gtk_widget_get_allocated_height(view) / 2.0;
        event->button.button = GDK_BUTTON_SECONDARY;
        if (pointer) gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

} // namespace vade::gtk
