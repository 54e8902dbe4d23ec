/*
 * Runs an outside program through capture_process with the fixed output caps, 16 KiB read chunks,
 * a 20 ms poll, the caller's deadline and the caller's cancel flag. It turns the outcome into
 * either the exit code with both outputs decoded as lossy UTF-8, or one page sentence. A failure
 * of either stream is reported ahead of how the run ended, and stdout is checked before stderr.
 */
#include "tools/tool_runner.h"


#include "base/utf8.h"
#include "platform/process.h"
#include "tools/tool_context.h"

namespace vade {
namespace {

constexpr const char* not_started = "A ferramenta não pôde ser iniciada. Confira a instalação.";
constexpr const char* timed_out = "A ferramenta excedeu o tempo de resposta.";
constexpr const char* ended_unexpectedly = "A ferramenta foi encerrada inesperadamente.";
constexpr const char* over_cap = "A resposta da ferramenta excedeu o limite.";
constexpr const char* read_interrupted = "A leitura foi interrompida.";
constexpr const char* reader_failed = "Falha ao concluir a leitura.";

// A stream's own failure, which outranks the reason the run stopped.
const char* stream_failure(StreamEnd end) {
    switch (end) {
    case StreamEnd::over_cap: return over_cap;
    case StreamEnd::read_error: return read_interrupted;
    case StreamEnd::reader_failed: return reader_failed;
    case StreamEnd::eof:
    case StreamEnd::cut: return nullptr;
    }
    return nullptr;
}

} // namespace

std::expected<ToolOutput, std::string> run_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::uint32_t timeout_seconds, const CancelFlag& cancel) {
    // A flag already raised gives the cancel sentence before any process is spawned.
    if (cancel.raised()) return std::unexpected(std::string(operation_cancelled));

    CaptureRequest req;
    req.program = program;
    req.args = args;
    req.stdout_cap = tool_stdout_cap;
    req.stderr_cap = tool_stderr_cap;
    req.chunk = 16384;
    req.timeout = std::chrono::seconds(timeout_seconds);
    req.poll_interval = std::chrono::milliseconds(20);
    req.cancel = cancel;

    auto run = capture_process(req);
    // Any failure of capture_process itself is reported as a program that could not start.
    if (!run) return std::unexpected(std::string(not_started));

    // Streams are checked before the run end, so a stdout that passed its cap reports the cap
    // sentence even when the run also ended by timeout.
    if (auto m = stream_failure(run->out.end)) return std::unexpected(std::string(m));
    if (auto m = stream_failure(run->err.end)) return std::unexpected(std::string(m));
    switch (run->end) {
    case RunEnd::exited: break;
    case RunEnd::cancelled: return std::unexpected(std::string(operation_cancelled));
    case RunEnd::timed_out: return std::unexpected(std::string(timed_out));
    case RunEnd::wait_failed: return std::unexpected(std::string(ended_unexpectedly));
    case RunEnd::over_cap: return std::unexpected(std::string(over_cap));
    }
    // Only a normal exit gets here; a nonzero exit code is still a success for the runner, and the
    // caller judges the code.
    return ToolOutput{run->code, utf8_lossy(run->out.bytes), utf8_lossy(run->err.bytes)};
}

} // namespace vade
