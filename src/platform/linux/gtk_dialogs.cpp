#include "platform/linux/gtk_dialogs.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/creation_mask.h"
#include "platform/own_environment.h"
#include "platform/linux/gtk_loop.h"

namespace vade::gtk {

namespace {

constexpr const char* loop_thread_refusal = "a dialog cannot wait on the window loop's own thread";
constexpr const char* loop_ended_refusal = "the window loop has ended";

// Waits for the loop thread's answer; gives up only when the loop is gone,
// since a person may take any time to answer.
template <class T>
std::expected<T, std::string> wait_for(std::future<T>& future, const std::function<bool()>& loop_ended) {
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (loop_ended()) return std::unexpected(std::string(loop_ended_refusal));
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the dialog closed without an answer"));
    }
}

constexpr int accept_response = 1;
constexpr int refuse_response = 2;

// The default handler of `uri`, found as GIO's own default launch finds it:
// the URI scheme's handler, else the one for what the URI names (a folder's
// file manager). Its error, when none is found, is GIO's.
GAppInfo* default_handler(const char* uri, GError** error) {
    GAppInfo* handler = nullptr;
    if (char* scheme = g_uri_parse_scheme(uri)) {
        if (scheme[0] != '\0') handler = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (handler) return handler;
    GFile* file = g_file_new_for_uri(uri);
    handler = g_file_query_default_handler(file, nullptr, error);
    g_object_unref(file);
    return handler;
}

// Runs in the handler between fork and exec, so only async-signal-safe
// calls. A session of its own takes it out of the workbench's process group,
// which the update lab's watchdog kills when the lab ends, and away from the
// terminal of scripts/run, whose hang-up would reach it. It starts where a
// desktop launch starts it, never in the workbench's working folder (the
// release's, in the update store): the folder its desktop file names, which
// GLib has entered by now, else `home` (the user's), else the root.
void own_session(gpointer home) {
    setsid();
    if (home && chdir(static_cast<const char*>(home)) != 0) (void)chdir("/");
}

// The technician's session's environment: the process's own, less what is
// the workbench's (its update lab's handshake, its deferred refresh, its
// engine's shader cache), as the session would have started the handler.
GAppLaunchContext* session_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

// Starts a handler that outlives the workbench: stdin, stdout and stderr on
// /dev/null, since the workbench's outputs are a pipe into its update lab
// that closes when the lab ends, and a browser's first write after that
// would end it with SIGPIPE. A handler that GIO activates over D-Bus is
// started by the bus, with the bus's outputs and environment; the
// descriptors and the context's environment go unused.
bool launch_apart(GDesktopAppInfo* handler, const char* uri, GError** error) {
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(errno), "cannot open /dev/null");
        return false;
    }
    char* own_folder = g_desktop_app_info_get_string(handler, G_KEY_FILE_DESKTOP_KEY_PATH);
    const bool names_folder = own_folder && own_folder[0] != '\0';
    g_free(own_folder);
    const std::string home = g_get_home_dir();
    GAppLaunchContext* context = session_launch_context();
    GList uris{};
    uris.data = const_cast<char*>(uri);
    const bool launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        handler, &uris, context, G_SPAWN_SEARCH_PATH, own_session,
        names_folder ? nullptr : const_cast<char*>(home.c_str()), nullptr, nullptr,
        null_fd, null_fd, null_fd, error);
    g_object_unref(context);
    close(null_fd);
    return launched;
}

} // namespace

GtkDialogs::GtkDialogs(std::function<GtkWindow*()> parent, std::function<bool()> on_loop_thread,
                       std::function<bool()> loop_ended)
    : parent_(std::move(parent)), on_loop_thread_(std::move(on_loop_thread)), loop_ended_(std::move(loop_ended)) {}

std::expected<bool, std::string> GtkDialogs::ask(const MessageDialog& dialog) {
    if (on_loop_thread_()) return std::unexpected(std::string(loop_thread_refusal));
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    post_to_loop([this, dialog, promise] {
        GtkMessageType type = dialog.kind == MessageKind::info    ? GTK_MESSAGE_INFO
                              : dialog.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                                  : GTK_MESSAGE_WARNING;
        GtkWidget* d = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                              dialog.text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), dialog.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(d), dialog.refuse_label.c_str(), refuse_response);
        gtk_dialog_add_button(GTK_DIALOG(d), dialog.accept_label.c_str(), accept_response);
        // Enter keeps things as they are; going ahead takes a deliberate choice.
        gtk_dialog_set_default_response(GTK_DIALOG(d), refuse_response);
        auto* holder = new std::shared_ptr<std::promise<bool>>(promise);
        g_signal_connect_data(
            d, "response",
            G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                (*static_cast<std::shared_ptr<std::promise<bool>>*>(data))->set_value(response == accept_response);
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<bool>>*>(data); },
            GConnectFlags(0));
        gtk_widget_show_all(d);
    });
    return wait_for(future, loop_ended_);
}

std::expected<std::vector<std::filesystem::path>, std::string> GtkDialogs::choose(Chooser kind,
                                                                                  const FileDialog& dialog) {
    if (on_loop_thread_()) return std::unexpected(std::string(loop_thread_refusal));
    using Paths = std::vector<std::filesystem::path>;
    auto promise = std::make_shared<std::promise<Paths>>();
    auto future = promise->get_future();
    post_to_loop([this, kind, dialog, promise] {
        GtkFileChooserAction action = kind == Chooser::folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : kind == Chooser::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(dialog.title.c_str(), parent_(), action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(fc, kind == Chooser::files);
        gtk_file_chooser_set_local_only(fc, TRUE);
        if (kind == Chooser::save) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            if (!dialog.file_name.empty()) gtk_file_chooser_set_current_name(fc, dialog.file_name.c_str());
        }
        if (dialog.folder) gtk_file_chooser_set_current_folder(fc, dialog.folder->c_str());
        for (const auto& f : dialog.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);   // takes the floating reference
        }
        // While it is open, a folder made in it is made as the user's own
        // programs make them: the export that follows goes where the user chose.
        struct Open {
            std::shared_ptr<std::promise<Paths>> promise;
            UserCreationMask users;
        };
        auto* holder = new Open{promise};
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
                             std::unique_ptr<Open> open(static_cast<Open*>(data));
                             Paths out;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                                 for (GSList* f = files; f; f = f->next) {
                                     out.emplace_back(static_cast<char*>(f->data));
                                     g_free(f->data);
                                 }
                                 g_slist_free(files);
                             }
                             open->promise->set_value(std::move(out));
                             g_object_unref(self);
                         }),
                         holder);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    return wait_for(future, loop_ended_);
}

std::expected<std::optional<std::filesystem::path>, std::string> GtkDialogs::pick_folder(const FileDialog& dialog) {
    auto r = choose(Chooser::folder, dialog);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::nullopt;
    return r->front();
}

std::expected<std::optional<std::filesystem::path>, std::string> GtkDialogs::pick_file(const FileDialog& dialog) {
    auto r = choose(Chooser::file, dialog);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::nullopt;
    return r->front();
}

std::expected<std::vector<std::filesystem::path>, std::string> GtkDialogs::pick_files(const FileDialog& dialog) {
    return choose(Chooser::files, dialog);
}

std::expected<std::optional<std::filesystem::path>, std::string> GtkDialogs::pick_save_file(const FileDialog& dialog) {
    auto r = choose(Chooser::save, dialog);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::nullopt;
    return r->front();
}

std::expected<void, std::string> GioOpener::open(const std::string& url_or_path) {
    std::string uri = url_or_path;
    if (url_or_path.starts_with('/')) {
        GError* error = nullptr;
        char* converted = g_filename_to_uri(url_or_path.c_str(), nullptr, &error);
        if (!converted) {
            std::string text = error ? error->message : "invalid path";
            if (error) g_error_free(error);
            return std::unexpected(text);
        }
        uri = converted;
        g_free(converted);
    }
    GError* error = nullptr;
    GAppInfo* handler = default_handler(uri.c_str(), &error);
    bool launched = false;
    if (handler && G_IS_DESKTOP_APP_INFO(handler)) {
        // The handler (a file manager, the browser) runs as the user's own program.
        UserCreationMask users;
        launched = launch_apart(G_DESKTOP_APP_INFO(handler), uri.c_str(), &error);
    } else if (handler) {
        // Linux has no other kind of handler; one that cannot be given other
        // descriptors would write into the workbench's output, so it is refused.
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                            "the default handler cannot be started apart from the workbench");
    }
    if (handler) g_object_unref(handler);
    if (!launched) {
        std::string text = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

} // namespace vade::gtk
