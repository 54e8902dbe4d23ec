#include "update/output_log.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/pipe_source.h"

namespace vade::update {
namespace fs = std::filesystem;
namespace {

// The newest `cap` bytes of the file at `from`, written as a new file at `to`
// (0600); the file at `from` is left as it is.
bool keep_newest_bytes(const fs::path& from, const fs::path& to, std::size_t cap) {
    auto file = ReadOnlyFile::open(from);
    if (!file) return false;
    std::string kept;
    std::array<std::uint8_t, 65536> piece;
    for (;;) {
        auto n = file->read(piece);
        if (!n) return false;
        if (*n == 0) break;
        kept.append(reinterpret_cast<const char*>(piece.data()), *n);
        // Only the end counts; the front is dropped in steps, so each byte is moved about once.
        if (kept.size() > 2 * cap) kept.erase(0, kept.size() - cap);
    }
    if (kept.size() > cap) kept.erase(0, kept.size() - cap);
    auto made = NewFile::create(to, 0600);
    if (!made) return false;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size());
    return made->write(bytes) && made->flush_and_close();
}

// One start's output in its file, moved to the second name when full. Once a
// step fails everything after is dropped.
class LogWriter {
public:
    explicit LogWriter(fs::path file) : file_(std::move(file)) {
        if (!file_.empty()) begin();
    }

    void keep(std::span<const char> bytes) {
        if (!out_) return;
        if (bytes.size() > output_log_cap) bytes = bytes.last(output_log_cap);
        if (written_ + bytes.size() > output_log_cap && !move_aside()) return;
        auto raw = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!out_->write(raw)) {
            out_.reset();
            return;
        }
        written_ += bytes.size();
    }

private:
    void begin() {
        written_ = 0;
        if (auto made = NewFile::create(file_, 0600)) out_.emplace(std::move(*made));
    }

    bool move_aside() {
        out_.reset();
        std::error_code ec;
        fs::rename(file_, file_.parent_path() / previous_output_log_name, ec);
        if (ec) return false;
        begin();
        return out_.has_value();
    }

    fs::path file_;
    std::optional<NewFile> out_;
    std::size_t written_ = 0;
};

void keep_output(PipeSource& pipe, LogWriter& writer) {
    std::array<char, 65536> piece;
    for (;;) {
        auto n = pipe.read(piece);
        if (!n && n.error() == ECANCELED) break;
        if (!n || *n == 0) return;
        writer.keep(std::span(piece.data(), *n));
    }
    for (std::size_t taken = 0; taken < output_log_cap;) {
        auto n = pipe.read_held(piece);
        if (!n || *n == 0) return;
        writer.keep(std::span(piece.data(), *n));
        taken += *n;
    }
}

} // namespace

std::optional<fs::path> prepare_output_log(const fs::path& folder) {
    if (!make_private_folder(folder)) return std::nullopt;
    const fs::path current = folder / output_log_name;
    const fs::path previous = folder / previous_output_log_name;
    std::error_code ec;
    auto status = fs::symlink_status(current, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    if (fs::exists(status)) {
        fs::remove(previous, ec);
        if (ec) return std::nullopt;
        // A link at the name is no log of ours: it goes, unread.
        if (fs::is_regular_file(status)) (void)keep_newest_bytes(current, previous, output_log_cap);
        if (!fs::remove(current, ec)) return std::nullopt;
    }
    return current;
}

std::expected<OutputLog, int> OutputLog::start(UniqueFd pipe, fs::path file) {
    CancelFlag release_gone;
    try {
        std::thread thread([source = PipeSource(std::move(pipe), release_gone), file = std::move(file)]() mutable {
            try {
                LogWriter writer(std::move(file));
                keep_output(source, writer);
            } catch (...) {
                // The pipe is still read to its end: closed, it would end the release at its next write.
                LogWriter dropping{fs::path()};
                keep_output(source, dropping);
            }
        });
        return OutputLog(std::move(release_gone), std::move(thread));
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().value());
    }
}

OutputLog& OutputLog::operator=(OutputLog&& o) noexcept {
    if (this != &o) {
        finish();
        release_gone_ = std::move(o.release_gone_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

void OutputLog::finish() {
    if (!thread_.joinable()) return;
    release_gone_.raise();
    thread_.join();
}

} // namespace vade::update
