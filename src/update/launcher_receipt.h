// Which release the installed launcher is. A receipt is a release's signed
// envelope filed under the SHA-256 of a launcher executable; with it the
// launcher is up to date, stale (to be replaced by the committed release)
// or newer than the committed release (refused). Also where the installer
// put the launcher, and whether a refresh runs from the committed release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/release.h"
#include "update/release_store.h"
#include "update/signed_release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char invalid_launcher_length_text[] = "invalid launcher length";
inline constexpr char launcher_downgrade_text[] = "launcher downgrade or sequence conflict refused";
inline constexpr char no_committed_release_text[] = "no committed release";
inline constexpr char helper_not_committed_text[] = "helper does not belong to the committed release";
inline constexpr char unterminated_install_location_text[] = "unterminated install location";
inline constexpr char invalid_install_location_text[] = "invalid install location";
inline constexpr char installation_unavailable_text[] = "NSIS installation unavailable";

inline constexpr char bootstrap_receipt_name[] = "vade-bootstrap.json";
inline constexpr char receipts_folder_name[] = "launcher-receipts";
inline constexpr char launcher_file_name[] = "zuriz-vade-desktop";
inline constexpr char uninstaller_file_name[] = "uninstall";
// In the update folder: where the installer recorded the install folder.
inline constexpr char install_location_file_name[] = "install-location";

inline constexpr std::size_t max_install_location_bytes = 65536;

// Up to date, or stale with the launcher's present digest.
struct LauncherCheck {
    bool current = false;
    std::string stale_hash; // when not current
};

// Lower-case hex SHA-256 of a file of 1 to 268435456 bytes.
UpdateResult<std::string> hash_launcher(const std::filesystem::path& launcher);

// The envelope bytes of the launcher's receipt: the bootstrap file beside the
// launcher, else the receipts folder's "{hash}.json", the first that verifies
// (no time check) and names the launcher's digest. Never fails.
std::optional<std::string> find_launcher_receipt(const std::filesystem::path& launcher,
                                                 const std::filesystem::path& receipts_dir, const TrustKey& key,
                                                 const ReleasePolicy& policy = ReleasePolicy::built_in());

UpdateResult<LauncherCheck> check_launcher_receipt(const Release& committed, const std::filesystem::path& launcher,
                                                   const std::filesystem::path& receipts_dir, const TrustKey& key,
                                                   const ReleasePolicy& policy = ReleasePolicy::built_in());

struct HelperRelease {
    Release release;
    std::filesystem::path executable;
};

// The committed release, when `running` is its stored executable itself.
UpdateResult<HelperRelease> check_helper_release(const UpdateStore& store, const TrustKey& key,
                                                 const std::filesystem::path& running);

// Where the installer recorded the installation: the raw value, which must
// end with one NUL (an absolute folder, optionally in double quotes).
class InstallLocationSource {
public:
    virtual ~InstallLocationSource() = default;
    virtual UpdateResult<std::string> raw_install_location() const = 0;
};

// The value as the installer wrote it into a small file.
class InstallLocationFile final : public InstallLocationSource {
public:
    explicit InstallLocationFile(std::filesystem::path file) : file_(std::move(file)) {}
    UpdateResult<std::string> raw_install_location() const override;

private:
    std::filesystem::path file_;
};

struct InstallPaths {
    std::filesystem::path launcher;
    std::filesystem::path uninstaller;
};

UpdateResult<InstallPaths> install_location(const InstallLocationSource& source);

// Moves `from` over `to` in one step, on disk when it returns.
UpdateResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace vade::update
