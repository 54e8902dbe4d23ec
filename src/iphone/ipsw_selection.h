// The firmware file the technician chose and what its inspection found. A
// selection is built whole or not at all and never changes; the firmware
// slot and any restore using it share it, and the file stays open until the
// last of them lets go.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_flag.h"
#include "base/json.h"
#include "platform/dialogs.h"
#include "platform/held_file.h"

namespace vade {

inline constexpr std::uint64_t ipsw_min_bytes = 1024;
inline constexpr std::uint64_t ipsw_max_bytes = 17'179'869'184;   // 16 GiB
inline constexpr std::uint64_t ipsw_max_entries = 100'000;
// The central directory's bytes: 100,000 entries with names of some 40
// bytes. A firmware's directory holds a few hundred short names. libzip
// keeps up to eight times a directory's bytes in memory (every four-byte
// extra field of an entry becomes an allocation of its own), so this bound
// holds an inspection under some 80 MB.
inline constexpr std::uint64_t ipsw_max_directory_bytes = 8ull << 20;
inline constexpr std::uint64_t ipsw_manifest_cap = 8'388'608;     // 8 MiB
inline constexpr std::size_t ipsw_max_models = 128;
inline constexpr std::size_t ipsw_max_version_bytes = 40;

inline constexpr std::string_view ipsw_unavailable = "IPSW indisponível.";
inline constexpr std::string_view ipsw_bad_size = "O tamanho do IPSW é inválido.";
// Whatever keeps the models from being read: the manifest, or the program
// that reads it.
inline constexpr std::string_view ipsw_models_unreadable = "Não foi possível ler os modelos do IPSW.";

struct IpswSelection {
    std::string id;                    // a fresh random id
    std::string name;
    std::string version;
    std::string build;
    std::vector<std::string> models;
    std::uint64_t bytes = 0;           // the file's length at inspection
    std::filesystem::path path;        // as chosen
    FileStamp stamp;                   // the open file's stamp at inspection
    std::shared_ptr<const HeldFile> file;
};

// The reply of restore_select: members in byte order; path and file stay here.
json ipsw_selection_json(const IpswSelection& selection);

struct BuildManifest {
    std::vector<std::string> models;   // SupportedProductTypes
    std::string version;               // ProductVersion
    std::string build;                 // ProductBuildVersion
};

// What becomes of the document's tree once its three keys are read: freed,
// or left for the process's exit to take back, which the reading program
// does since it ends right after its one reading (freeing the tree of a large
// manifest, node by node, costs a sixth of the reading).
enum class ManifestTree { freed, left_to_exit };

// The three keys of a BuildManifest.plist, XML or binary. Nothing when the
// top level is not a dictionary, a key is missing, given twice or of another
// type, or the document cannot be read.
std::optional<BuildManifest> read_build_manifest(std::string_view bytes, ManifestTree tree = ManifestTree::freed);

// 6 to 40 bytes, "iPhone" first, then only ASCII letters, digits and ','.
bool is_iphone_model(std::string_view model);

// How many entries of a ZIP directory are named exactly "BuildManifest.plist"
// (stored names, compared byte for byte: one inside a folder does not count).
std::size_t count_build_manifests(const std::vector<std::string>& names);

// What the end records of a ZIP declare of its central directories, read
// before any directory is loaded: every end record in the file's last 65,577
// bytes that libzip could load a directory from counts (with its ZIP64
// record's figures when it has one), not only the last, since libzip loads
// the directory of each before choosing. Empty when there is none; nothing
// when the file cannot be read.
struct ZipDirectoryClaim {
    std::uint64_t offset = 0;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};
std::optional<std::vector<ZipDirectoryClaim>> declared_zip_directories(const HeldFile& file, std::uint64_t size);

// ---- the reading program
//
// The archive and its manifest are read by a program of the runtime bundle,
// ZurizIpswReader, never by the workbench itself: whatever a crafted file
// makes libzip and libplist do costs that process, which the workbench ends
// at a deadline or on cancel and whose memory is bounded. The program gets
// the file the selection holds open as its standard input, takes no
// arguments and prints one line of JSON, {"build", "models", "version"} or
// {"refusal": name}, then exits 0.

// Where the program and its manifest lie beneath the runtime folder.
inline constexpr std::string_view ipsw_reader_folder = "ipsw-reader";
inline constexpr std::string_view ipsw_reader_name = "ZurizIpswReader";
// The program is ended after this long, so that with the checks around it
// a selection is answered within 20 s whatever the file.
inline constexpr std::chrono::milliseconds ipsw_reader_deadline{15'000};

// How the workbench runs the program for one operation.
struct IpswReader {
    std::filesystem::path runtime_dir;   // the unpacked runtime bundle
    CancelFlag cancel;                   // the operation's: ends the program at once
    std::chrono::milliseconds deadline = ipsw_reader_deadline;   // tests shorten it
};

// What the program does with the file: the archive, its manifest and the
// three values, checked as a selection needs them, or the sentence of the
// step that refused the file. This reads with libzip and libplist; only the
// program calls it.
std::expected<BuildManifest, std::string> read_ipsw(const HeldFile& file, std::uint64_t size,
                                                   ManifestTree tree = ManifestTree::freed);

// The program's line for what read_ipsw gave, the refusal by its name.
std::string ipsw_answer_line(const std::expected<BuildManifest, std::string>& read);

// The workbench's reading of the program's output: the values, checked
// again, or the refusal's sentence. Anything but one line of the program's
// own is "Não foi possível ler os modelos do IPSW.".
std::expected<BuildManifest, std::string> read_ipsw_answer(std::string_view output);

// Opens and checks an IPSW, the reading program reading it; the selection
// keeps the file open. A cancel ends it with "Operação cancelada.".
std::expected<std::shared_ptr<IpswSelection>, std::string> inspect_ipsw(const std::filesystem::path& path,
                                                                         const IpswReader& reader);

// The file dialog, then the inspection. Nothing when the dialog was closed.
std::expected<std::optional<std::shared_ptr<IpswSelection>>, std::string> restore_select(Dialogs& dialogs,
                                                                                      const IpswReader& reader);

} // namespace vade
