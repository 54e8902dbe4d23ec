// The runtime bundle: the files the workbench needs beside itself, packed at
// build time into one gzip block embedded in the executable, and unpacked
// into `native-tools/<digest of the block>` under the data folder.
//
// Layout of the decompressed block: a 4-byte little-endian manifest length
// N (at most 1 MiB); N bytes of JSON, an array of {path, size, sha256}; then
// every file's bytes back to back in manifest order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel_flag.h"

namespace vade {

// Unpacking the bundled tools failed; the page shows it as it is.
inline constexpr std::string_view runtime_prepare_failed = "Falha ao preparar as ferramentas.";

// The block embedded in this executable.
std::span<const std::uint8_t> embedded_runtime_bundle();

// Unpacks `bundle` under `data_dir` and gives the bundle folder, or the
// sentence the page shows. Each file is checked against its digest before
// it is written; a file already holding the right bytes (and mode, under no
// second name) is not written again. Every path is resolved beneath the
// folder without following links, and each file lands as a new file renamed
// into place. An empty manifest gives the folder without creating it.
std::expected<std::filesystem::path, std::string> unpack_runtime_bundle(const std::filesystem::path& data_dir,
                                                                        std::span<const std::uint8_t> bundle);

// The unpack at most once per run: the first success is kept, and callers
// that arrive while an unpack runs wait for it and share its outcome instead
// of writing the same files beside it. A failure keeps nothing, so the next
// call tries again. The process has one data folder, so the kept folder
// answers every later call. A caller's cancel ends only its own wait: the
// unpack it started, or waits on, goes on for the others.
class RuntimeUnpacker {
public:
    using Unpack = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;

    explicit RuntimeUnpacker(std::span<const std::uint8_t> bundle = embedded_runtime_bundle());
    // Any unpack step; tests count and pace the calls through it.
    explicit RuntimeUnpacker(Unpack unpack) : unpack_(std::move(unpack)) {}

    // A caller whose `cancel` is raised, before or while it waits on its own
    // unpack or on another's, answers "Operação cancelada." and starts none.
    // A waiter leaves as soon as it sees the flag; the caller that unpacks
    // answers once the unpack has landed.
    std::expected<std::filesystem::path, std::string> ensure(const std::filesystem::path& data_dir,
                                                             const CancelFlag& cancel = CancelFlag());

    // The folder of a successful unpack, if one has happened.
    std::optional<std::filesystem::path> folder() const;

private:
    struct Flight {
        bool done = false;
        std::expected<std::filesystem::path, std::string> result = std::unexpected(std::string());
    };

    Unpack unpack_;
    mutable std::mutex mu_;
    std::condition_variable landed_;
    std::optional<std::filesystem::path> folder_;
    std::shared_ptr<Flight> flight_;
};

} // namespace vade
