/*
 * Installs the adb programs from the platform-tools package into the data folder's tools folder.
 * tools_install_adb downloads the package into memory, compares its SHA-256 with the pinned
 * digest, and calls install_platform_tools only when the folder named by that digest lacks a
 * program; that function extracts into a staging folder named by new_id(), runs the staged adb
 * with "version", and moves the folder onto the digest name. The pointer file is written last, so
 * a cancel or failure at any earlier step leaves it unchanged.
 */
#include "tools/platform_tools_installer.h"

#include <chrono>
#include <system_error>

#include "base/ascii.h"
#include "base/failure.h"
#include "base/secret_string.h"
#include "base/sha256.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/random.h"
#include "tools/adb_pointer.h"
#include "tools/platform_tools_archive.h"
#include "tools/tool_runner.h"
#include "tools/tools.h"
#include "vade_config.h"

namespace vade {
namespace {

constexpr std::chrono::seconds download_time{120};

// A reply without a declared length passes here; its size is then bounded only by max_bytes as the
// body is read.
bool declared_too_large(const HttpResponse& head) {
    return head.content_length && *head.content_length > platform_tools_package_cap;
}

// The package stays in the reply's own buffer: one copy of up to 64 MiB.
std::expected<SecretString, std::string> download(const PlatformToolsSource& source, const CancelFlag& cancel) {
    HttpClientSettings settings;
    settings.total_timeout = download_time;
    settings.ca_file = source.ca_file;
    auto client = HttpClient::create(std::move(settings));
    if (!client) return fail(download_unavailable);

    HttpRequest request;
    request.url = source.url;
    BodyPolicy policy;
    policy.max_bytes = platform_tools_package_cap;
    // Decided from the head alone, so the client need not read the body of a reply that is not a
    // 200 within the cap.
    policy.wanted = [](const HttpResponse& head) { return head.status == 200 && !declared_too_large(head); };
    policy.abandon = [&cancel] { return cancel.raised(); };

    auto reply = client->send_classified(request, policy);
    if (!reply) return fail(download_no_response);
    // A redirect is an answer like any other that is not the package.
    if (reply->status != 200 || declared_too_large(*reply)) return fail(download_invalid_package);
    switch (reply->body_state) {
    case HttpResponse::Body::complete: break;
    case HttpResponse::Body::too_large: return fail(package_too_large);
    case HttpResponse::Body::skipped: return fail(download_invalid_package);
    case HttpResponse::Body::broken:
        // A broken body while cancel is raised is reported as a cancellation rather than an
        // interruption.
        return fail(cancel.raised() ? install_cancelled : download_interrupted);
    }
    return std::move(reply->body);
}

bool holds_programs(const std::filesystem::path& folder) {
    for (const auto& file : platform_tools_files()) {
        if (!file.program) continue;
        std::error_code ec;
        // symlink_status does not follow links, so a program that is a link, or any error, counts
        // as missing and leads to a reinstall.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / file.name, ec))) return false;
    }
    return true;
}

} // namespace

PlatformToolsSource PlatformToolsSource::product() {
    return PlatformToolsSource{config::platform_tools_url, config::platform_tools_sha256, {}};
}

std::expected<void, std::string> install_platform_tools(std::string_view package,
                                                        const std::filesystem::path& staging,
                                                        const std::filesystem::path& target,
                                                        const CancelFlag& cancel) {
    auto steps = [&]() -> std::expected<void, std::string> {
        if (auto ok = extract_platform_tools(package, staging); !ok) return ok;
        auto ran = run_process(staging / "adb", {"version"}, staged_adb_timeout_seconds, cancel);
        if (!ran) return std::unexpected(ran.error());
        if (auto exit = check_tool_exit(*ran); !exit) return std::unexpected(exit.error());
        if (cancel.raised()) return fail(install_cancelled);
        auto tools = Folder::open_as_named(staging.parent_path());
        if (!tools) return fail(install_activation_failed);
        const std::string from = staging.filename().string(), to = target.filename().string();
        if (!tools->rename_new(from, to)) {
            // A folder of this digest that lost a program would otherwise
            // refuse every later installation of the one package this build
            // trusts. The complete copy takes its place in one step, and the
            // remains, now under the staging name, are removed below.
            std::error_code ec;
            // exchange is tried only when the target is a real folder; a link or any other file
            // under the target name fails the activation.
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(target, ec)) ||
                !tools->exchange(from, to))
                return fail(install_activation_failed);
            std::filesystem::remove_all(staging, ec);
        }
        (void)tools->flush();
        return {};
    };
    // Cleanup sits outside steps so every early return removes the staging folder; on success it
    // is already gone, renamed or exchanged away.
    auto done = steps();
    if (!done) {
        std::error_code ec;
        std::filesystem::remove_all(staging, ec);
    }
    return done;
}

std::expected<json, std::string> tools_install_adb(const ToolContext& ctx, const PlatformToolsSource& source) {
    auto package = download(source, ctx.cancel);
    if (!package) return std::unexpected(package.error());
    // Only the package this build names is ever unpacked or run.
    const std::string digest = sha256_hex(package->view());
    // Compared without regard to case; the hex from sha256_hex is what names the folder and the
    // pointer.
    if (!ascii_iequals(digest, source.sha256)) return fail(download_invalid_package);

    const auto tools = ctx.data_dir / "tools";
    if (!make_private_folder(tools)) return fail(tools_folder_unavailable);

    const auto target = tools / digest;
    // A complete folder of this digest is reused as it stands, so a repeat install only rewrites
    // the pointer.
    if (!holds_programs(target)) {
        if (auto ok = install_platform_tools(package->view(), tools / new_id(), target, ctx.cancel); !ok)
            return std::unexpected(ok.error());
    }
    if (ctx.cancel.raised()) return fail(install_cancelled);

    auto pointed = write_adb_pointer(ctx.data_dir, digest);
    // A failure at the rename stage maps to the activation message, any earlier stage to the
    // preparation message; write_adb_pointer already returns success when only the folder flush
    // failed.
    if (!pointed)
        return fail(pointed.error().stage == AtomicWriteError::Stage::rename ? pointer_activate_failed
                                                                              : pointer_prepare_failed);
    return tools_status(ctx);
}

} // namespace vade
