/*
 * Holds the release store's operations: opening, the journal, and the stored release folders.
 * open_store resolves the root, takes update.lock, tries running.lock, empties staging and loads
 * the journal into the returned UpdateStore. Later calls share that store: commit_journal appends
 * at good_length, and stage_release builds a release in a randomly named staging folder and
 * renames it into versions. Each path is run through refuse_linked_update_path before use. File
 * and errno failures are mapped to UpdateError, and every link fault becomes the same
 * linked_path_text message.
 */
#include "update/release_store.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/files.h"
#include "platform/random.h"

namespace vade::update {
namespace fs = std::filesystem;
namespace {

UpdateError linked() { return UpdateError::message(linked_path_text); }

// A missing file always maps to ENOENT. Other faults keep their errno when one was given, falling
// back to EINVAL or EIO.
UpdateError from_file_error(const FileError& e, const fs::path& path) {
    switch (e.fault) {
    case FileError::Fault::missing: return UpdateError::io(ENOENT, path.string());
    case FileError::Fault::link: return linked();
    case FileError::Fault::not_regular: return UpdateError::io(e.error ? e.error : EINVAL, path.string());
    default: return UpdateError::io(e.error ? e.error : EIO, path.string());
    }
}

UpdateError from_errno(int e, const fs::path& path) {
    // O_NOFOLLOW meeting a link in the last place gives ELOOP.
    if (e == ELOOP) return linked();
    return UpdateError::io(e, path.string());
}

// Creates the root and its missing ancestors, refusing a link on the way
// (checked again on each step so a link made meanwhile is not walked into).
UpdateResult<void> create_folders(const fs::path& root) {
    // Walks the path one component at a time. For /a/b the partial paths are "/", "/a" and "/a/b".
    // Existing directories are skipped, and EEXIST is tolerated in case another process made the
    // folder between the check and the creation.
    fs::path partial;
    for (const auto& part : root) {
        partial /= part;
        if (auto l = refuse_linked_update_path(partial); !l) return l;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(partial, ec))) continue;
        if (auto made = make_new_folder(partial, 0700); !made && made.error() != EEXIST)
            return std::unexpected(from_errno(made.error(), partial));
    }
    return {};
}

// EEXIST is accepted, so the entry is then checked with symlink_status. A file, or a link to a
// directory, fails with ENOTDIR.
UpdateResult<void> ensure_folder(const fs::path& path) {
    if (auto l = refuse_linked_update_path(path); !l) return l;
    auto made = make_new_folder(path, 0700);
    if (!made && made.error() != EEXIST) return std::unexpected(from_errno(made.error(), path));
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return std::unexpected(UpdateError::io(ENOTDIR, path.string()));
    return {};
}

// Removes `only` from the store's `staging` folder, or everything there;
// by descriptors and following no link. What cannot be removed is passed
// over: it never hides the error that led here, and the next opening of
// the store tries again.
void clear_staging(const fs::path& root, const std::optional<std::string>& only = std::nullopt) {
    // If staging cannot be opened, for example because it does not exist yet, there is nothing to
    // clear.
    auto staging = Folder::open(root / staging_name);
    if (!staging) return;
    if (only) {
        (void)staging->remove_tree(*only);
        return;
    }
    auto names = staging->entry_names();
    if (!names) return;
    for (const auto& name : *names) (void)staging->remove_tree(name);
}

} // namespace

// Link refusals are told apart from other failures only by an exact match on the message text.
UpdateResult<void> refuse_linked_update_path(const fs::path& path) {
    auto r = refuse_linked_path(path);
    if (r) return {};
    if (r.error() == linked_path_text) return std::unexpected(linked());
    return std::unexpected(UpdateError{UpdateError::Kind::io, r.error()});
}

UpdateResult<LockedFile> lock_file_exclusive_for_update(const fs::path& path) {
    auto lock = lock_file_exclusive(path);
    if (lock) return std::move(*lock);
    switch (lock.error().kind) {
    case LockFailure::Kind::linked: return std::unexpected(linked());
    // Another holder turns into an io error with EWOULDBLOCK, so the caller sees "would block"
    // rather than a wait.
    case LockFailure::Kind::in_use: return std::unexpected(UpdateError::io(EWOULDBLOCK, path.string()));
    default: return std::unexpected(UpdateError{UpdateError::Kind::io, lock.error().message});
    }
}

fs::path journal_path(const fs::path& root) { return root / journal_name; }

UpdateResult<UpdateStore> open_store(const fs::path& root) {
    if (!root.is_absolute()) return std::unexpected(UpdateError::message(root_not_absolute_text));
    if (auto l = refuse_linked_update_path(root); !l) return std::unexpected(l.error());
    // Runs on the lexically normalised path, so ".." segments are resolved as text before any
    // folder is created. The canonical path is checked for links again afterwards.
    if (auto made = create_folders(root.lexically_normal()); !made) return std::unexpected(made.error());
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(UpdateError::io(ec.value(), root.string()));
    if (auto l = refuse_linked_update_path(canonical); !l) return std::unexpected(l.error());

    UpdateStore store;
    store.root = canonical;
    // Locked under the canonical root, so every opener locks the same file whatever spelling of
    // the root it was given.
    auto update_lock = lock_file_exclusive_for_update(canonical / update_lock_name);
    if (!update_lock) return std::unexpected(update_lock.error());
    store.update_lock = std::move(*update_lock);
    // Only tried: an application instance holds it for its whole life.
    if (auto running = lock_file_exclusive_for_update(canonical / running_lock_name); !running)
        return std::unexpected(running.error());
    // Every download runs inside an open store, so with the update lock held
    // none is in progress: what `staging` holds was left by a process killed
    // mid-way, and nothing else would ever remove it.
    clear_staging(canonical);

    auto journal = load_journal(canonical);
    if (!journal) return std::unexpected(journal.error()); // the update lock goes with `store`
    // commit_journal writes its next line at good_length.
    store.state = std::move(journal->state);
    store.good_length = journal->good_length;
    return store;
}

UpdateResult<JournalContent> load_journal(const fs::path& root) {
    fs::path path = journal_path(root);
    if (auto l = refuse_linked_update_path(path); !l) return std::unexpected(l.error());
    // One byte over the limit tells an over-long journal from a full one.
    auto file = read_regular_file(path, max_journal_bytes + 1);
    if (!file) {
        // A missing journal is a fresh store: empty state, length zero.
        if (file.error().fault == FileError::Fault::missing) return JournalContent{};
        if (file.error().fault == FileError::Fault::too_large || file.error().fault == FileError::Fault::grew)
            return std::unexpected(UpdateError::message(journal_maintenance_text));
        return std::unexpected(from_file_error(file.error(), path));
    }
    return parse_journal(file->bytes);
}

UpdateResult<void> commit_journal(UpdateStore& store) {
    // record_failed_release trims the list before committing, so this refuses only a state that
    // was grown some other way.
    if (store.state.failed.size() > max_failed_releases)
        return std::unexpected(UpdateError::message(too_many_failed_text));
    std::string line = journal_line(store.state);
    // With good_length 1000 and a 200-byte line, 1200 must not exceed max_journal_bytes; otherwise
    // nothing is written. good_length advances only after a successful write.
    if (store.good_length + line.size() > max_journal_bytes)
        return std::unexpected(UpdateError::message(journal_maintenance_text));
    fs::path path = journal_path(store.root);
    if (auto l = refuse_linked_update_path(path); !l) return l;
    if (auto w = write_at_end_and_flush(path, store.good_length, line); !w)
        return std::unexpected(from_errno(w.error(), path));
    store.good_length += line.size();
    return {};
}

UpdateResult<void> record_failed_release(UpdateStore& store, std::uint64_t sequence) {
    auto& failed = store.state.failed;
    // A sequence already listed is not added twice. When the list is over the limit, the oldest
    // entries at the front go: with 32 listed, a new 33rd drops the first. The in-memory state
    // keeps the change even if the commit fails.
    if (std::find(failed.begin(), failed.end(), sequence) == failed.end()) failed.push_back(sequence);
    if (failed.size() > max_failed_releases)
        failed.erase(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(failed.size() - max_failed_releases));
    return commit_journal(store);
}

UpdateResult<fs::path> release_directory(const fs::path& root, const Release& release) {
    // The folder name is "<sequence>-<sha256>", for example "7-" followed by 64 hex digits.
    // Refusing sequence 0 and any non-hex digest keeps separators and ".." out of it.
    if (release.sequence == 0 || !is_lower_hex_digest(release.sha256))
        return std::unexpected(UpdateError::message(invalid_local_identity_text));
    fs::path dir = root / versions_name / (std::to_string(release.sequence) + "-" + release.sha256);
    if (auto l = refuse_linked_update_path(dir); !l) return std::unexpected(l.error());
    return dir;
}

UpdateError map_spawn_error(UpdateError error) {
    if (error.kind == UpdateError::Kind::io && (error.io_kind == UpdateError::IoKind::not_found ||
                                                error.io_kind == UpdateError::IoKind::permission_denied))
        return UpdateError::executable_unavailable();
    return error;
}

// Reads release.json, at most read_small_file's limit, and verifies it with the given key and
// policy. It must name the same release apart from its validity window. The executable is then
// checked for size and digest, and only that check's errors go through map_spawn_error.
UpdateResult<fs::path> installed_release_executable(const fs::path& root, const Release& release,
                                                    const TrustKey& key, const ReleasePolicy& policy) {
    auto dir = release_directory(root, release);
    if (!dir) return std::unexpected(dir.error());
    auto envelope = read_small_file(*dir / release_file_name);
    if (!envelope) return std::unexpected(envelope.error());
    auto stored = verify_signed_release(*envelope, key, std::nullopt, policy);
    if (!stored) return std::unexpected(stored.error());
    if (!same_release_identity(*stored, release))
        return std::unexpected(UpdateError::message(local_identity_mismatch_text));
    fs::path executable = *dir / executable_name;
    if (auto ok = verify_installed_file(executable, release); !ok) return std::unexpected(map_spawn_error(ok.error()));
    return executable;
}

UpdateResult<void> verify_installed_file(const fs::path& path, const Release& release) {
    if (auto l = refuse_linked_update_path(path); !l) return l;
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(from_errno(file.error(), path));
    // The size is checked first to fail fast. The running total catches a file that grows while it
    // is read, and the final check catches one that shrank: with length 100, a read reaching 150
    // fails as soon as the total passes 100.
    if (file->size() != release.length) return std::unexpected(UpdateError::message(installed_size_mismatch_text));
    Sha256 hasher;
    std::vector<std::uint8_t> chunk(65536);
    std::uint64_t total = 0;
    for (;;) {
        auto n = file->read(chunk);
        if (!n) return std::unexpected(from_errno(n.error(), path));
        if (*n == 0) break;
        total += *n;
        // A file that grows while it is read is not the stored release.
        if (total > release.length) return std::unexpected(UpdateError::message(installed_size_mismatch_text));
        hasher.update(std::span<const std::uint8_t>(chunk.data(), *n));
    }
    if (total != release.length) return std::unexpected(UpdateError::message(installed_size_mismatch_text));
    auto digest = hasher.finish();
    // Compared as text, so release.sha256 must match to_hex's output exactly.
    if (to_hex(digest) != release.sha256) return std::unexpected(UpdateError::message(installed_hash_mismatch_text));
    return {};
}

UpdateResult<void> stage_release(UpdateStore& store, std::string_view envelope, const Release& release,
                                 const FillStaging& fill) {
    auto final_dir = release_directory(store.root, release);
    if (!final_dir) return std::unexpected(final_dir.error());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*final_dir, ec))) return {}; // stored; verified when used

    fs::path staging = store.root / staging_name;
    if (auto made = ensure_folder(staging); !made) return made;
    // The nonce is 32 random bytes, giving 64 hex characters. make_new_folder fails rather than
    // reuse an existing folder of the same name.
    auto nonce = random_hex_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    fs::path folder = staging / *nonce;
    if (auto l = refuse_linked_update_path(folder); !l) return l;
    if (auto made = make_new_folder(folder, 0700); !made) return std::unexpected(from_errno(made.error(), folder));

    // Order matters. The file is verified before it is made executable, release.json is written
    // only for a verified executable, and the rename into versions comes last. Any step that fails
    // skips all later steps.
    auto fill_and_install = [&]() -> UpdateResult<void> {
        if (auto filled = fill(folder); !filled) return filled;
        fs::path executable = folder / executable_name;
        if (auto ok = verify_installed_file(executable, release); !ok) return ok;
        if (auto m = set_file_mode(executable, executable_mode); !m)
            return std::unexpected(from_errno(m.error(), executable));
        fs::path release_file = folder / release_file_name;
        if (auto l = refuse_linked_update_path(release_file); !l) return l;
        if (auto w = write_new_file(release_file, envelope, stored_file_mode); !w)
            return std::unexpected(from_errno(w.error(), release_file));
        fs::path versions = store.root / versions_name;
        if (auto made = ensure_folder(versions); !made) return made;
        if (auto l = refuse_linked_update_path(*final_dir); !l) return l;
        // The folder appears in `versions` complete or not at all.
        if (auto moved = rename_and_flush(folder, *final_dir); !moved)
            return std::unexpected(from_errno(moved.error(), *final_dir));
        return {};
    };
    auto installed = fill_and_install();
    // Removes only this attempt's folder; other leftovers wait for the next open_store.
    if (!installed) clear_staging(store.root, *nonce);
    return installed;
}

UpdateResult<std::string> read_small_file(const fs::path& path) {
    if (auto l = refuse_linked_update_path(path); !l) return std::unexpected(l.error());
    auto file = read_regular_file(path, max_envelope_bytes);
    if (!file) {
        // An oversized or growing file is reported as invalid metadata, not as an io error.
        if (file.error().fault == FileError::Fault::too_large || file.error().fault == FileError::Fault::grew)
            return std::unexpected(UpdateError::message(invalid_metadata_text));
        return std::unexpected(from_file_error(file.error(), path));
    }
    return std::move(file->bytes);
}

UpdateResult<std::string> random_hex_nonce() {
    std::array<std::uint8_t, 32> bytes{};
    if (!try_fill_random(bytes)) return std::unexpected(UpdateError::message("system random source failed"));
    return to_hex(bytes);
}

} // namespace vade::update
