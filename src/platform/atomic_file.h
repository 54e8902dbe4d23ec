// Replacing a file whole: a reader sees the old content or the new one,
// never a mix, and after a crash the new content is on disk once we return.
// The old file's inode is never written: a second name for it elsewhere (a
// hard link) keeps its bytes and its mode.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/files.h"

namespace vade {

// Where a replacement stopped. Before `rename` the target is untouched and
// no temporary file is left; a failed `flush_folder` comes after the rename,
// so the new content is in place but may not survive a crash.
struct AtomicWriteError {
    enum class Stage { open_folder, create, write, rename, flush_folder } stage;
    int error = 0;   // the errno
};

constexpr unsigned default_file_mode = 0644;

// Writes `bytes` to a temporary file in `folder`, sets exactly `mode` (the
// umask aside), flushes it, renames it onto `name` (one component, no '/')
// and flushes the folder.
std::expected<void, AtomicWriteError> replace_file_atomically(const Folder& folder, std::string_view name,
                                                              std::string_view bytes,
                                                              unsigned mode = default_file_mode);

// The same for a path, the file made 0644 under the umask like any file the
// user saves. Its folder is opened as it stands: links in it are followed,
// as the user who chose the path meant them to be.
std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view bytes);

} // namespace vade
