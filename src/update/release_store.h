// The release store: a folder of verified releases and the journal that
// says which is current, which is on trial, which the feed last announced
// and which failed. `update.lock` admits one opener at a time;
// `running.lock` is held by the running application. No path of the store
// may pass through a symbolic link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"
#include "base/clock.h"
#include "platform/file_lock.h"
#include "update/journal.h"
#include "update/release.h"
#include "update/signed_release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char root_not_absolute_text[] = "installation root must be absolute";
inline constexpr char linked_path_text[] = "linked update path refused";
inline constexpr char too_many_failed_text[] = "too many failed releases; repair required";
inline constexpr char invalid_local_identity_text[] = "invalid local release identity";
inline constexpr char local_identity_mismatch_text[] = "local release identity mismatch";
inline constexpr char installed_size_mismatch_text[] = "installed file size mismatch";
inline constexpr char installed_hash_mismatch_text[] = "installed file hash mismatch";

inline constexpr char update_lock_name[] = "update.lock";
inline constexpr char running_lock_name[] = "running.lock";
inline constexpr char journal_name[] = "journal.jsonl";
inline constexpr char staging_name[] = "staging";
inline constexpr char versions_name[] = "versions";
inline constexpr char executable_name[] = "app"; // the bare name on this platform
inline constexpr char release_file_name[] = "release.json";

// What the store keeps is this user's alone, whatever the umask.
inline constexpr unsigned executable_mode = 0700;
inline constexpr unsigned stored_file_mode = 0600;

// (phase, bytes done, bytes expected); may be called from any thread.
using ProgressCallback = std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

struct UpdateStore {
    std::filesystem::path root;   // canonical
    LockedFile update_lock;       // held while the store is open
    State state;
    std::uint64_t good_length = 0;
    // Set by the opener.
    ProgressCallback progress;
    std::chrono::milliseconds startup_timeout{0};
    TrustKey trust_key;
    ReleasePolicy policy = ReleasePolicy::built_in();
    // The supervisor's time; the system's when null.
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    // Raised when the process is ending: a wait for a ready line gives up.
    CancelFlag stop;
    // Where a started release's output is kept (supervisor.h); empty: dropped.
    std::filesystem::path output_log_folder;
};

UpdateResult<void> refuse_linked_update_path(const std::filesystem::path& path);
UpdateResult<LockedFile> lock_file_exclusive_for_update(const std::filesystem::path& path);

// Fails at once (io, would block) while another opener holds `update.lock`
// or the application holds `running.lock`. Once it holds the lock it empties
// `staging`: a download runs only inside an open store, so what is there was
// left by a process killed mid-way.
UpdateResult<UpdateStore> open_store(const std::filesystem::path& root);

// Reads the journal without taking any lock; complete lines only.
UpdateResult<JournalContent> load_journal(const std::filesystem::path& root);

// Appends the store's state as a line at the good length.
UpdateResult<void> commit_journal(UpdateStore& store);

// Lists the sequence (once, the oldest dropped beyond 32) and commits.
UpdateResult<void> record_failed_release(UpdateStore& store, std::uint64_t sequence);

std::filesystem::path journal_path(const std::filesystem::path& root);
UpdateResult<std::filesystem::path> release_directory(const std::filesystem::path& root, const Release& release);

// The path of a stored release's executable, after its release.json has
// verified as the same release and the file's size and digest match.
UpdateResult<std::filesystem::path> installed_release_executable(
    const std::filesystem::path& root, const Release& release, const TrustKey& key,
    const ReleasePolicy& policy = ReleasePolicy::built_in());

UpdateResult<void> verify_installed_file(const std::filesystem::path& path, const Release& release);

// Writes the executable (and anything else) into the fresh staging folder.
using FillStaging = std::function<UpdateResult<void>(const std::filesystem::path& staging_folder)>;

// Makes sure the release's folder exists in `versions`: a fresh folder in
// `staging` is filled, given the envelope bytes as release.json, checked
// against the release, made executable and moved into place whole. A
// failure leaves no staging folder behind and returns the first error.
UpdateResult<void> stage_release(UpdateStore& store, std::string_view envelope, const Release& release,
                                 const FillStaging& fill);

// At most 16384 bytes; a larger file fails as an over-long envelope would.
UpdateResult<std::string> read_small_file(const std::filesystem::path& path);

UpdateResult<std::string> random_hex_nonce();

// Not found or permission denied on the executable: it cannot be run.
UpdateError map_spawn_error(UpdateError error);

} // namespace vade::update
