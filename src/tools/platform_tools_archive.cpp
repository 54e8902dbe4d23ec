#include "tools/platform_tools_archive.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <zip.h>

#include "base/failure.h"
#include "platform/files.h"

namespace vade {
namespace {

constexpr std::string_view entry_prefix = "platform-tools/";

constexpr std::array<PlatformToolsFile, 4> files = {{
    {"adb", true},
    {"fastboot", true},
    {"NOTICE.txt", false},
    {"source.properties", false},
}};

// Under the data root, like everything there: this user's alone.
constexpr unsigned program_mode = 0700;
constexpr unsigned notice_mode = 0600;
constexpr unsigned folder_mode = 0700;

// The Unix file type a ZIP entry's external attributes carry in their high half.
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_type_link = 0120000;

constexpr std::string_view elf_magic = "\x7f" "ELF";

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Archive open_archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return nullptr;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return nullptr;
    }
    return Archive(archive);
}

// Every entry whose decoded name is exactly `name`, byte for byte.
std::vector<zip_uint64_t> entries_named(zip_t* archive, std::string_view name) {
    std::vector<zip_uint64_t> found;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (n && std::string_view(n) == name) found.push_back(static_cast<zip_uint64_t>(i));
    }
    return found;
}

bool is_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & unix_type_mask) == unix_type_link;
}

// The entry's content, read to its end but never past the cap plus one byte,
// so an entry that inflates far beyond what it declares is caught early.
std::expected<std::string, std::string> read_capped(zip_file_t* entry) {
    std::string out;
    std::array<char, 64 * 1024> buffer;
    while (out.size() <= platform_tools_entry_cap) {
        std::size_t want = std::min(buffer.size(), platform_tools_entry_cap + 1 - out.size());
        zip_int64_t n = zip_fread(entry, buffer.data(), want);
        if (n < 0) return std::unexpected(std::string(extraction_interrupted));
        if (n == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, std::string> take(zip_t* archive, const Folder& staging, const PlatformToolsFile& file) {
    auto found = entries_named(archive, std::string(entry_prefix) + std::string(file.name));
    if (found.size() > 1 || (found.empty() && file.program)) return fail(package_incomplete);
    if (found.empty()) return {};
    const zip_uint64_t index = found.front();

    Entry entry(zip_fopen_index(archive, index, 0));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (!entry || zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_entry_invalid);
    if (is_link(archive, index)) return fail(tool_entry_invalid);
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > platform_tools_entry_cap) return fail(tool_entry_invalid);

    auto content = read_capped(entry.get());
    if (!content) return std::unexpected(content.error());
    if (content->size() > platform_tools_entry_cap) return fail(package_not_executable);
    if (file.program && !content->starts_with(elf_magic)) return fail(package_not_executable);

    auto written = staging.write_new_file(file.name, *content, file.program ? program_mode : notice_mode);
    if (!written)
        return fail(written.error().stage == NewFileError::Stage::create ? tool_create_failed : tool_write_failed);
    return {};
}

} // namespace

std::span<const PlatformToolsFile> platform_tools_files() { return files; }

bool is_platform_tools_program(std::string_view name) {
    for (const auto& f : files)
        if (f.program && f.name == name) return true;
    return false;
}

std::expected<void, std::string> extract_platform_tools(std::string_view bytes, const std::filesystem::path& staging) {
    Archive archive = open_archive(bytes);
    if (!archive) return std::unexpected(std::string(zip_invalid));

    // The staging folder is made beneath its parent, refusing a link put in
    // its place, and every file is then created beneath that handle.
    std::error_code ec;
    std::filesystem::create_directories(staging.parent_path(), ec);
    auto parent = Folder::open_as_named(staging.parent_path());
    if (!parent) return std::unexpected(std::string(staging_unavailable));
    auto folder = parent->open_folder(staging.filename(), folder_mode);
    if (!folder) return std::unexpected(std::string(staging_unavailable));

    for (const auto& file : files)
        if (auto ok = take(archive.get(), *folder, file); !ok) return ok;
    // The folder's entries reach the disk before it is renamed into place,
    // so a crash never leaves a complete-looking folder of empty files.
    if (!folder->flush()) return std::unexpected(std::string(tool_write_failed));
    return {};
}

} // namespace vade
