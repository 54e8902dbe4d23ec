// Native dialogs. Every call blocks the calling (pool) thread while the UI
// thread shows the dialog; tests replace the whole interface with a script.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vade {

enum class MessageKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::warning;
    std::string accept_label;   // the only answer that counts as yes
    std::string refuse_label;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;   // without the dot: "txt", "log"
};

struct FileDialog {
    std::string title;
    std::vector<FileFilter> filters;
    std::string file_name;                         // suggested name of a save dialog
    std::optional<std::filesystem::path> folder;   // where the dialog starts
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // True only when the accepting button closed the dialog. An error means
    // the dialog could not be shown or its answer never came back.
    virtual std::expected<bool, std::string> ask(const MessageDialog& dialog) = 0;

    // Each picker answers nothing (or an empty list) when the user cancels.
    virtual std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(const FileDialog& dialog) = 0;
    virtual std::expected<std::optional<std::filesystem::path>, std::string> pick_file(const FileDialog& dialog) = 0;
    virtual std::expected<std::vector<std::filesystem::path>, std::string> pick_files(const FileDialog& dialog) = 0;
    virtual std::expected<std::optional<std::filesystem::path>, std::string> pick_save_file(const FileDialog& dialog) = 0;
};

// Opens a URL or a folder with the desktop's default handler. The handler is
// the technician's program, not a tool: it gets none of the workbench's
// output and lives on after the workbench, and the update lab above it, end.
class Opener {
public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open(const std::string& url_or_path) = 0;
};

} // namespace vade
