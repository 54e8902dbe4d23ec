/*
 * Identifies the installed launcher by the SHA-256 of its bytes and decides, from a signed receipt
 * filed under that digest, whether it matches, trails or leads the committed release.
 * hash_launcher feeds both find_launcher_receipt and check_launcher_receipt. check_helper_release
 * ties a running executable to the store's committed release by comparing canonical paths.
 * install_location turns the installer's NUL-terminated record into launcher and uninstaller
 * paths, each of which must be a regular file rather than a link. replace_file only converts a
 * rename-and-flush failure into an UpdateError that names the destination.
 */
#include "update/launcher_receipt.h"

#include <cerrno>
#include <span>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/files.h"
#include "update/semver.h"

namespace vade::update {
namespace fs = std::filesystem;

// The linked-path refusal comes before any open. The file is then hashed in 64 KiB chunks while
// its length is counted.
UpdateResult<std::string> hash_launcher(const fs::path& launcher) {
    if (auto l = refuse_linked_update_path(launcher); !l) return std::unexpected(l.error());
    auto file = ReadOnlyFile::open(launcher);
    if (!file) return std::unexpected(UpdateError::io(file.error(), launcher.string()));
    Sha256 hasher;
    std::vector<std::uint8_t> chunk(65536);
    std::uint64_t total = 0;
    for (;;) {
        auto n = file->read(chunk);
        if (!n) return std::unexpected(UpdateError::io(n.error(), launcher.string()));
        if (*n == 0) break;
        total += *n;
        // One byte past the limit is enough to refuse it.
        if (total > max_release_length) break;
        hasher.update(std::span<const std::uint8_t>(chunk.data(), *n));
    }
    // An empty file ends at the first read with total 0. An oversize one ends with its hash
    // unfinished. Both fail the same way, so a file of exactly max_release_length bytes hashes and
    // one byte more does not.
    if (total == 0 || total > max_release_length) return std::unexpected(UpdateError::message(invalid_launcher_length_text));
    return to_hex(hasher.finish());
}

// Any failure to hash, read or verify is turned into nullopt. The digest comparison is what binds
// a receipt to this launcher, because the bootstrap file's name carries no digest at all.
std::optional<std::string> find_launcher_receipt(const fs::path& launcher, const fs::path& receipts_dir,
                                                 const TrustKey& key, const ReleasePolicy& policy) {
    auto hash = hash_launcher(launcher);
    if (!hash) return std::nullopt;
    for (const fs::path& candidate : {launcher.parent_path() / bootstrap_receipt_name, receipts_dir / (*hash + ".json")}) {
        auto bytes = read_small_file(candidate);
        if (!bytes) continue;
        auto release = verify_signed_release(*bytes, key, std::nullopt, policy);
        if (release && release->sha256 == *hash) return std::move(*bytes);
    }
    return std::nullopt;
}

// Three outcomes follow. The same digest means current. No receipt means stale, with the present
// digest kept for the later overwrite check. A receipt that does not trail the committed release
// is refused.
UpdateResult<LauncherCheck> check_launcher_receipt(const Release& committed, const fs::path& launcher,
                                                   const fs::path& receipts_dir, const TrustKey& key,
                                                   const ReleasePolicy& policy) {
    auto hash = hash_launcher(launcher);
    if (!hash) return std::unexpected(hash.error());
    if (*hash == committed.sha256) return LauncherCheck{true, {}};
    auto receipt = find_launcher_receipt(launcher, receipts_dir, key, policy);
    if (!receipt) return LauncherCheck{false, *hash};
    // The receipt already verified inside find_launcher_receipt; it is parsed again here to reach
    // its sequence and version.
    auto release = verify_signed_release(*receipt, key, std::nullopt, policy);
    if (!release) return std::unexpected(release.error());
    // Only a lower sequence whose version is not above the committed one counts as stale. Example:
    // receipt sequence 5 at 1.2.0 against committed sequence 7 at 1.3.0 gives stale. Sequence 5 at
    // 1.4.0, or sequence 7 with a different digest, falls through to the refusal.
    if (release->sequence < committed.sequence) {
        auto mine = parse_semver(release->version);
        if (!mine) return std::unexpected(UpdateError::version(mine.error()));
        auto theirs = parse_semver(committed.version);
        if (!theirs) return std::unexpected(UpdateError::version(theirs.error()));
        if (compare_semver(*mine, *theirs) <= 0) return LauncherCheck{false, *hash};
    }
    return std::unexpected(UpdateError::message(launcher_downgrade_text));
}

// The stored executable comes from installed_release_executable for the journal's current release.
// Comparing canonical paths lets a symlinked or relative spelling of the same file match.
UpdateResult<HelperRelease> check_helper_release(const UpdateStore& store, const TrustKey& key,
                                                 const fs::path& running) {
    if (!store.state.current) return std::unexpected(UpdateError::message(no_committed_release_text));
    auto executable = installed_release_executable(store.root, *store.state.current, key, store.policy);
    if (!executable) return std::unexpected(executable.error());
    if (auto l = refuse_linked_update_path(running); !l) return std::unexpected(l.error());
    std::error_code ec;
    fs::path mine = fs::canonical(running, ec);
    if (ec) return std::unexpected(UpdateError::io(ec.value(), running.string()));
    fs::path committed = fs::canonical(*executable, ec);
    if (ec) return std::unexpected(UpdateError::io(ec.value(), executable->string()));
    if (mine != committed) return std::unexpected(UpdateError::message(helper_not_committed_text));
    return HelperRelease{*store.state.current, std::move(committed)};
}

UpdateResult<std::string> InstallLocationFile::raw_install_location() const {
    auto file = read_regular_file(file_, max_install_location_bytes);
    // A failed read that carries no OS error code is reported as ENOENT.
    if (!file) return std::unexpected(UpdateError::io(file.error().error ? file.error().error : ENOENT, file_.string()));
    return std::move(file->bytes);
}

// Example: the bytes "\"/opt/vade\"" followed by one NUL lose the NUL, then the quotes, giving
// /opt/vade and the launcher /opt/vade/zuriz-vade-desktop. A second NUL inside the text, or a
// relative folder, is rejected.
UpdateResult<InstallPaths> install_location(const InstallLocationSource& source) {
    auto raw = source.raw_install_location();
    if (!raw) return std::unexpected(raw.error());
    std::string_view text(*raw);
    if (text.empty() || text.back() != '\0') return std::unexpected(UpdateError::message(unterminated_install_location_text));
    text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    fs::path folder(text);
    if (text.find('\0') != std::string_view::npos || !folder.is_absolute())
        return std::unexpected(UpdateError::message(invalid_install_location_text));
    InstallPaths paths{folder / launcher_file_name, folder / uninstaller_file_name};
    for (const fs::path& p : {paths.launcher, paths.uninstaller}) {
        if (auto l = refuse_linked_update_path(p); !l) return std::unexpected(l.error());
        std::error_code ec;
        // symlink_status does not follow a link, so a symlink is not a regular file here. A status
        // error likewise reads as not regular and ends in installation_unavailable_text.
        if (!fs::is_regular_file(fs::symlink_status(p, ec)))
            return std::unexpected(UpdateError::message(installation_unavailable_text));
    }
    return paths;
}

UpdateResult<void> replace_file(const fs::path& from, const fs::path& to) {
    if (auto moved = rename_and_flush(from, to); !moved) return std::unexpected(UpdateError::io(moved.error(), to.string()));
    return {};
}

} // namespace vade::update
