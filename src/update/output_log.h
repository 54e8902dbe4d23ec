// A supervised release's standard output and error, kept for a look after
// it failed: `workbench.log` in the folder the store names, and before it
// `workbench.log.1`. The lab reads the release's output from a pipe and
// writes the file itself, so the folder never holds more than these two
// files, each private (0600 in a 0700 folder) and at most output_log_cap
// bytes, however long the release runs and whatever it writes: a full file
// is moved to the second name (the file there goes) and a new one begun,
// and the next start moves the last start's file there the same way.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/cancel_flag.h"
#include "platform/process.h"

namespace vade::update {

inline constexpr char output_log_name[] = "workbench.log";
inline constexpr char previous_output_log_name[] = "workbench.log.1";
inline constexpr std::size_t output_log_cap = 1024 * 1024;

// Makes the folder private (0700), moves the last start's file aside as the
// previous one (cut to its newest output_log_cap bytes, should it be
// longer) and gives the path this start's file is to have. Nothing when any
// step fails: the output is then dropped rather than the start refused.
std::optional<std::filesystem::path> prepare_output_log(const std::filesystem::path& folder);

// The thread that reads a started release's output and keeps it. The pipe is
// read to its end whatever becomes of the file: what cannot be written is
// dropped, so the release is never held up by a full pipe.
class OutputLog {
public:
    // Keeps nothing and has no thread.
    OutputLog() = default;
    // Reads `pipe` on a thread of its own into `file`, made 0600 (anything
    // already at the name, a link too, is refused); an empty `file` drops
    // everything. The error is the errno of a thread that could not start.
    static std::expected<OutputLog, int> start(UniqueFd pipe, std::filesystem::path file);

    OutputLog(OutputLog&&) noexcept = default;
    // The thread held before is finished first.
    OutputLog& operator=(OutputLog&& o) noexcept;
    OutputLog(const OutputLog&) = delete;
    OutputLog& operator=(const OutputLog&) = delete;
    ~OutputLog() { finish(); }

    // For once the release is reaped, and so everything it wrote is in the
    // pipe: the thread takes that (and at most output_log_cap bytes more, so
    // that a descendant still writing cannot hold it) and is joined. Only
    // the first call does anything.
    void finish();

private:
    OutputLog(CancelFlag release_gone, std::thread thread)
        : release_gone_(std::move(release_gone)), thread_(std::move(thread)) {}

    CancelFlag release_gone_;
    std::thread thread_;
};

} // namespace vade::update
