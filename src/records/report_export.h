// Saving a rendered report where the technician chooses: the native save
// dialog, a check of the chosen name, then a write that either replaces the
// destination with the whole new file or leaves it as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "platform/dialogs.h"

namespace vade {

inline constexpr std::size_t max_export_content = 20'971'520;
inline constexpr std::string_view export_too_large = "O arquivo de exportação excede 20 MiB.";

// The file name the save dialog suggests for a report called `name`.
std::string export_file_name(std::string_view name, std::string_view extension);

// Writes `bytes` to a fresh temporary file beside `destination`, flushes it
// and renames it over the destination; on failure the temporary is removed.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& destination,
                                                       std::string_view bytes);

// Asks where to save, then writes `bytes` there. {"name"} of the chosen file,
// null when the dialog was closed without a choice, or one sentence. The
// cancel flag is read once, after the dialog.
std::expected<json, std::string> export_report(Dialogs& dialogs, const CancelFlag& cancel,
                                               std::string_view extension, std::string_view name,
                                               std::string_view bytes);

// The same, for bytes made only once a destination is chosen (a printed PDF):
// `produce` gives them or the sentence that becomes the reply.
using ExportBytes = std::function<std::expected<std::string, std::string>()>;
std::expected<json, std::string> export_report(Dialogs& dialogs, const CancelFlag& cancel,
                                               std::string_view extension, std::string_view name,
                                               const ExportBytes& produce);

} // namespace vade
