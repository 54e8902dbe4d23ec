// Bringing a release's executable into the store: copied from a local file
// that already is the release (the running launcher, when it is), else
// downloaded from the update service. Either way the bytes are checked
// against the signed length and digest before the folder becomes visible.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "update/release.h"
#include "update/release_store.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char installer_mismatch_text[] = "installer executable does not match its signed manifest";
inline constexpr char invalid_package_identity_text[] = "invalid package identity";
inline constexpr char service_unavailable_text[] = "update service unavailable";
inline constexpr char package_length_mismatch_text[] = "package length mismatch";
inline constexpr char package_too_long_text[] = "package exceeds signed size";
inline constexpr char package_integrity_text[] = "package integrity failure";

// The name of a release's executable on the update service.
inline constexpr char object_file_name[] = "app.exe";

// Each piece of a download is at most this long.
inline constexpr std::size_t download_chunk_bytes = 65536;

// The client and the origin (https, path "/") of the update service.
struct ReleaseTransport {
    const HttpClient* client = nullptr;
    std::string origin;
};

// The object's address: the origin, "v1/objects/", the digest, "/app.exe".
UpdateResult<std::string> release_object_url(std::string_view origin, const Release& release);

// Writes the release's executable into the fresh staging folder: copied from
// `local` when that file is the release (no download then, whatever the copy
// meets), else downloaded when a transport is given. Reports ("verifying",
// 0, 0) for a copy, ("downloading", bytes so far, length) before each piece.
UpdateResult<void> fetch_release_executable(const std::filesystem::path& staging_folder,
                                            const std::optional<std::filesystem::path>& local,
                                            const Release& release, const ReleaseTransport* transport,
                                            const ProgressCallback& progress);

// Makes sure the release's folder is in the store, filled as above, with the
// envelope bytes as its release.json. The store's progress callback hears it.
UpdateResult<void> fetch_release_package(UpdateStore& store, std::string_view envelope, const Release& release,
                                         const std::optional<std::filesystem::path>& local,
                                         const ReleaseTransport* transport);

} // namespace vade::update
