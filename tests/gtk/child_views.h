// What the window probes look up in GTK's own widget tree.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

// The child webview labelled so, as GTK holds it, at any depth below `widget`.
inline GtkWidget* find_webview(GtkWidget* widget, const std::string& label) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        const char* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vade-window"));
        return own && label == own ? widget : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next) found = find_webview(GTK_WIDGET(k->data), label);
    g_list_free(kids);
    return found;
}
