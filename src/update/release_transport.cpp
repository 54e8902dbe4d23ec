/*
 * Fills a release's staging folder with its executable, either by copying a local file that
 * already verifies as the release or by downloading the object named by its digest from the update
 * service. fetch_release_package passes fetch_release_executable to stage_release, which supplies
 * the fresh folder. The copy is chosen when verify_installed_file accepts the local file;
 * otherwise a download is made when a transport with a client is given. Both paths create the
 * target owner-only and check the written bytes against the signed length and SHA-256 before
 * returning success: the download checks while it streams, and the copy re-verifies the finished
 * file.
 */
#include "update/release_transport.h"

#include <cerrno>
#include <span>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/files.h"
#include "platform/url.h"

namespace vade::update {
namespace fs = std::filesystem;
namespace {

// Private until stage_release has checked it and opened it to everyone.
constexpr unsigned staging_file_mode = 0700;

// Views a text piece's bytes without copying, so the same view feeds both the file write and the
// hasher.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies at most release.length bytes in chunks of download_chunk_bytes. A longer source is cut at
// the signed length and a shorter one ends early, leaving verify_installed_file to accept or
// refuse the target as written.
UpdateResult<void> copy_local(const fs::path& local, const fs::path& target, const Release& release,
                              const ProgressCallback& progress) {
    if (progress) progress("verifying", 0, 0);
    auto out = NewFile::create(target, staging_file_mode);
    if (!out) return std::unexpected(UpdateError::io(out.error(), target.string()));
    auto in = ReadOnlyFile::open(local);
    if (!in) return std::unexpected(UpdateError::io(in.error(), local.string()));
    std::vector<std::uint8_t> chunk(download_chunk_bytes);
    std::uint64_t left = release.length;
    while (left > 0) {
        // Each read asks for no more than what remains, so with a length of 100000 the reads ask
        // for 65536 bytes, then 34464.
        auto n = in->read(std::span(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()))));
        if (!n) return std::unexpected(UpdateError::io(n.error(), local.string()));
        if (*n == 0) break; // shorter than signed: the check below says so
        if (auto w = out->write(std::span(chunk.data(), *n)); !w)
            return std::unexpected(UpdateError::io(w.error(), target.string()));
        left -= *n;
    }
    // The target is closed before verification, so the check reads the flushed file.
    if (auto f = out->flush_and_close(); !f) return std::unexpected(UpdateError::io(f.error(), target.string()));
    // The local file may have changed since it was accepted.
    return verify_installed_file(target, release);
}

// Refuses a malformed identity before any request, then streams the body straight into the target
// while hashing it. The two callbacks record why they stopped in `failure`, which takes precedence
// over whatever the client reports afterwards.
UpdateResult<void> download(const ReleaseTransport& transport, const fs::path& target, const Release& release,
                            const ProgressCallback& progress) {
    if (!is_lower_hex_digest(release.sha256) || release.length < 1 || release.length > max_release_length)
        return std::unexpected(UpdateError::message(invalid_package_identity_text));
    auto url = release_object_url(transport.origin, release);
    if (!url) return std::unexpected(url.error());

    std::optional<NewFile> out;
    std::optional<UpdateError> failure; // what stopped the body, when we did
    Sha256 hasher;
    std::uint64_t count = 0;
    auto report = [&] {
        if (progress) progress("downloading", count, release.length);
    };

    BodyPolicy policy;
    // One piece past the signed length is enough to see it is too long.
    policy.max_bytes = static_cast<std::size_t>(release.length + download_chunk_bytes);
    // Runs on the response head. A non-200 status or a declared length other than the signed one
    // stops the transfer before any file exists, and the target is created only once the body is
    // wanted.
    policy.wanted = [&](const HttpResponse& head) {
        if (head.status != 200) {
            failure = UpdateError::message(service_unavailable_text);
            return false;
        }
        if (head.content_length && *head.content_length != release.length) {
            failure = UpdateError::message(package_length_mismatch_text);
            return false;
        }
        auto made = NewFile::create(target, staging_file_mode);
        if (!made) {
            failure = UpdateError::io(made.error(), target.string());
            return false;
        }
        out.emplace(std::move(*made));
        report();
        return true;
    };
    // Counts before writing, so the piece that would cross the signed length is neither written
    // nor hashed.
    policy.sink = [&](std::string_view piece) {
        count += piece.size();
        if (count > release.length) {
            failure = UpdateError::message(package_too_long_text);
            return false;
        }
        if (auto w = out->write(bytes_of(piece)); !w) {
            failure = UpdateError::io(w.error(), target.string());
            return false;
        }
        hasher.update(bytes_of(piece));
        report();
        return true;
    };

    HttpRequest request;
    request.url = *url;
    auto response = transport.client->send(request, policy);
    // A callback's own reason is reported first, since the client's result then only reflects that
    // the body was refused.
    if (failure) return std::unexpected(*failure);
    if (!response) return std::unexpected(UpdateError{UpdateError::Kind::http, response.error()});
    if (response->status != 200) return std::unexpected(UpdateError::message(service_unavailable_text));
    if (response->body_state == HttpResponse::Body::too_large)
        return std::unexpected(UpdateError::message(package_too_long_text));
    if (response->body_state != HttpResponse::Body::complete)
        return std::unexpected(UpdateError{UpdateError::Kind::io, "package download interrupted"});
    // No file means the head was never accepted, so no body was received.
    if (!out) return std::unexpected(UpdateError::message(package_integrity_text));
    // A body cut short, or one whose digest differs from the signed lowercase hex, is refused even
    // though the transfer completed.
    if (count != release.length || to_hex(hasher.finish()) != release.sha256)
        return std::unexpected(UpdateError::message(package_integrity_text));
    if (auto f = out->flush_and_close(); !f) return std::unexpected(UpdateError::io(f.error(), target.string()));
    return {};
}

} // namespace

// Accepts only an https origin whose path is exactly "/", then replaces the path with the object's
// address keyed by the digest. The digest is not validated here; download checks it before
// calling.
UpdateResult<std::string> release_object_url(std::string_view origin, const Release& release) {
    auto url = Url::parse(origin);
    if (!url || url->path() != "/" || url->scheme() != "https")
        return std::unexpected(UpdateError{UpdateError::Kind::url, "invalid update origin"});
    if (!url->set_path("/v1/objects/" + release.sha256 + "/" + object_file_name))
        return std::unexpected(UpdateError{UpdateError::Kind::url, "invalid object address"});
    auto text = url->text();
    if (!text) return std::unexpected(UpdateError{UpdateError::Kind::url, "invalid object address"});
    return *text;
}

UpdateResult<void> fetch_release_executable(const fs::path& staging_folder, const std::optional<fs::path>& local,
                                            const Release& release, const ReleaseTransport* transport,
                                            const ProgressCallback& progress) {
    fs::path target = staging_folder / executable_name;
    // A local file that is not the release is passed over in silence.
    if (local && verify_installed_file(*local, release)) return copy_local(*local, target, release, progress);
    // With no verified local file and no client, the failure is reported as an installer mismatch
    // rather than as a network error.
    if (!transport || !transport->client) return std::unexpected(UpdateError::message(installer_mismatch_text));
    return download(*transport, target, release, progress);
}

UpdateResult<void> fetch_release_package(UpdateStore& store, std::string_view envelope, const Release& release,
                                         const std::optional<fs::path>& local, const ReleaseTransport* transport) {
    // stage_release supplies the folder and this callback fills it; progress reports go to the
    // store's own callback.
    return stage_release(store, envelope, release, [&](const fs::path& staging_folder) {
        return fetch_release_executable(staging_folder, local, release, transport, store.progress);
    });
}

} // namespace vade::update
