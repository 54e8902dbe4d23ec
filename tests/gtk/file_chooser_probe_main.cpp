// The GTK file chooser as a technician meets it, under Xvfb: asked for from
// a worker thread, as the workbench's pool asks, and answered on the loop by
// choosing in the dialog GTK shows, then accepting or cancelling it. Prints
// one "ok:"/"FAILED:" line per check and exits 1 on any failure, 77 without
// a display.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_dialogs.h"

namespace fs = std::filesystem;
using vade::FileDialog;
using vade::FileFilter;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// How the test answers the next dialog: which names to choose in its folder
// (none for a save or folder dialog) and whether to accept.
struct Answer {
    std::vector<std::string> choose;
    bool accept = true;
};

std::vector<Answer> answers;
std::size_t next_answer = 0;
GtkFileChooserDialog* answering = nullptr;
std::string shown_title;
int waited_ms = 0;

GtkFileChooserDialog* shown_chooser() {
    GList* all = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* w = all; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(w->data);
        }
    }
    g_list_free(all);
    return found;
}

bool chosen(GtkFileChooser* fc, const std::vector<std::string>& names) {
    GSList* files = gtk_file_chooser_get_filenames(fc);
    std::size_t count = 0;
    bool all = true;
    for (GSList* f = files; f; f = f->next, ++count) {
        std::string base = fs::path(static_cast<char*>(f->data)).filename().string();
        bool wanted = false;
        for (const auto& n : names) wanted = wanted || n == base;
        all = all && wanted;
        g_free(f->data);
    }
    g_slist_free(files);
    return all && count == names.size();
}

// Runs on the loop every 50 ms: finds the dialog once it is shown, chooses in
// it (its folder loads in the background, so the choice is made again until
// it holds) and answers it.
gboolean answer_dialogs(gpointer) {
    GtkFileChooserDialog* d = shown_chooser();
    if (!d) {
        answering = nullptr;
        return G_SOURCE_CONTINUE;
    }
    if (d != answering) {
        answering = d;
        waited_ms = 0;
        shown_title = gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : "";
    }
    if (next_answer >= answers.size()) return G_SOURCE_CONTINUE;
    const Answer& a = answers[next_answer];
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    waited_ms += 50;
    if (a.accept && !a.choose.empty() && !chosen(fc, a.choose)) {
        gtk_file_chooser_unselect_all(fc);
        char* folder = gtk_file_chooser_get_current_folder(fc);
        for (const auto& n : a.choose) {
            if (folder) gtk_file_chooser_select_filename(fc, (fs::path(folder) / n).c_str());
        }
        g_free(folder);
        // The folder loads for good once loaded; only a hang meets this
        // bound, past which the answer goes anyway and the check on the
        // result fails.
        if (waited_ms < 180000) return G_SOURCE_CONTINUE;
    }
    ++next_answer;
    answering = nullptr;
    gtk_dialog_response(GTK_DIALOG(d), a.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

void write_file(const fs::path& p) { std::ofstream(p) << "x\n"; }

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::puts("no display");
        return 77;
    }
    fs::path dir = fs::temp_directory_path() / ("vade-chooser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_file(dir / "boot.txt");
    write_file(dir / "notas.log");

    std::thread::id loop_thread = std::this_thread::get_id();
    std::atomic<bool> loop_ended{false};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    vade::gtk::GtkDialogs dialogs([window] { return GTK_WINDOW(window); },
                                  [loop_thread] { return std::this_thread::get_id() == loop_thread; },
                                  [&loop_ended] { return loop_ended.load(); });

    // Asking on the loop's own thread would stop the loop that must show the
    // dialog: it is refused at once.
    auto on_loop = dialogs.pick_file(FileDialog{"Abrir log", {}, "", dir});
    check(!on_loop.has_value(), "a dialog asked for on the loop's own thread is refused");

    answers = {
        {{"notas.log"}, true},   // pick_file
        {{"boot.txt"}, false},   // pick_file, cancelled
    };
    g_timeout_add(50, answer_dialogs, nullptr);

    std::thread worker([&] {
        FileDialog logs{"Abrir log", {FileFilter{"Logs", {"txt", "log"}}}, "", dir};
        auto one = dialogs.pick_file(logs);
        check(one && *one && **one == dir / "notas.log", "pick_file gives the chosen file");
        check(shown_title == "Abrir log", "the dialog carries its title");

        auto cancelled = dialogs.pick_file(logs);
        check(cancelled && !*cancelled, "a cancelled dialog gives nothing, and no error");

        g_idle_add([](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    });
    gtk_main();
    loop_ended = true;
    worker.join();
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
