// Native dialogs and the opener on GTK. A dialog is shown by the loop thread
// while the calling pool thread waits for the answer; asking from the loop
// thread itself is refused, since the wait would stop the loop that must show it.
#pragma once

#include <functional>

#include "platform/dialogs.h"

typedef struct _GtkWindow GtkWindow;

namespace vade::gtk {

class GtkDialogs final : public Dialogs {
public:
    GtkDialogs(std::function<GtkWindow*()> parent, std::function<bool()> on_loop_thread,
               std::function<bool()> loop_ended);

    std::expected<bool, std::string> ask(const MessageDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(const FileDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_file(const FileDialog& dialog) override;
    std::expected<std::vector<std::filesystem::path>, std::string> pick_files(const FileDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> pick_save_file(const FileDialog& dialog) override;

private:
    enum class Chooser { folder, file, files, save };
    std::expected<std::vector<std::filesystem::path>, std::string> choose(Chooser kind, const FileDialog& dialog);

    std::function<GtkWindow*()> parent_;
    std::function<bool()> on_loop_thread_;
    std::function<bool()> loop_ended_;
};

class GioOpener final : public Opener {
public:
    std::expected<void, std::string> open(const std::string& url_or_path) override;
};

} // namespace vade::gtk
