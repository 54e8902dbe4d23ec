/* The floor for the window's start-up: a bare GTK window holding one WebKit
 * view whose page, as soon as its script runs, posts one message to the
 * native side. Prints, like the shell probe, the time from the process's
 * start to that message and the peak and proportional memory then of this
 * process and the WebKit processes it started. Built by window_startup.sh. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static struct timespec started;
static FILE* out;

__attribute__((constructor)) static void mark_start(void) { clock_gettime(CLOCK_MONOTONIC, &started); }

static long field(const char* path, const char* key) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[512];
    long value = 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, strlen(key)) == 0) value = strtol(line + strlen(key), NULL, 10);
    fclose(f);
    return value;
}

static void add(const char* pid, long* hwm, long* pss) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/status", pid);
    *hwm += field(path, "VmHWM:");
    snprintf(path, sizeof path, "/proc/%s/smaps_rollup", pid);
    *pss += field(path, "Pss:");
}

static void on_ready(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
    (void)m, (void)r, (void)data;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
    long hwm = 0, pss = 0;
    char self[32];
    snprintf(self, sizeof self, "%d", (int)getpid());
    add(self, &hwm, &pss);
    DIR* d = opendir("/proc");
    for (struct dirent* e; d && (e = readdir(d));) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[64], text[1024];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = 0;
        char* close = strrchr(text, ')');
        char state;
        int ppid;
        if (close && sscanf(close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid()) add(e->d_name, &hwm, &pss);
    }
    if (d) closedir(d);
    fprintf(out, "ready-ms %ld\nmemory-kib %ld %ld\n", ms, hwm, pss);
    fclose(out);
    exit(0);
}

int main(int argc, char** argv) {
    out = argc > 1 ? fopen(argv[1], "w") : stdout;
    if (!out) return 1;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><meta charset=utf-8><title>x</title><p>pronto</p>"
                              "<script>window.webkit.messageHandlers.ready.postMessage(1)</script>",
                              "about:blank");
    gtk_main();
    return 0;
}
