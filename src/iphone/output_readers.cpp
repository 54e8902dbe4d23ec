/*
 * Runs a reader body on its own thread over a pipe source and joins it within a bounded time, and
 * drains a pipe while keeping only a capped prefix. The join first waits on the shared Done flag
 * the thread sets when its body ends, and only then raises the give-up flag the source watches.
 */
#include "iphone/output_readers.h"

#include <array>

#include "base/utf8.h"
#include "platform/pipe_source.h"

namespace vade {

ReaderThread::ReaderThread(UniqueFd fd, Body body) {
    auto source = std::make_unique<PipeSource>(std::move(fd), give_up_);
    thread_ = std::thread([done = done_, source = std::move(source), body = std::move(body)]() mutable {
        try {
            body(std::move(source));
        } catch (...) {
        }
        std::lock_guard lock(done->mu);
        done->done = true;
        done->cv.notify_all();
    });
}

void ReaderThread::join_within(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(done_->mu);
        // With a zero grace, as the destructor passes, the source is told to give up at once
        // unless the body has already finished.
        if (!done_->cv.wait_for(lock, grace, [&] { return done_->done; })) give_up_.raise();
    }
    thread_.join();
}

std::string read_capped_text(ByteSource& source, std::size_t cap) {
    std::string kept;
    std::array<char, 4096> buf;
    for (;;) {
        auto got = source.read(buf);
        if (!got || *got == 0) break;   // a read error keeps what was read
        // Reads go on after the cap is reached; later bytes are read and dropped.
        if (kept.size() < cap) kept.append(buf.data(), std::min(*got, cap - kept.size()));
    }
    return utf8_lossy(kept);
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    return std::string(utf8_prefix(text, max_chars));
}

} // namespace vade
