// The threads that read a long-running tool's two pipes while its monitor
// polls it. Their joins are bounded: the monitor kills the tool's whole group
// first, so the pipes normally end at once; a descendant that left the group
// and still holds a pipe cannot keep the monitor, and so a stop, waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/byte_source.h"
#include "base/cancel_flag.h"
#include "platform/process.h"

namespace vade {

// How long a monitor waits for its readers once the tool has ended, before
// it tells them to give up.
inline constexpr std::chrono::milliseconds reader_join_grace{5000};

class ReaderThread {
public:
    using Body = std::function<void(std::unique_ptr<ByteSource>)>;

    // Starts `body` on a new thread over a source reading `fd`. Throws what
    // std::thread throws when no thread can be made.
    ReaderThread(UniqueFd fd, Body body);
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    ~ReaderThread() { join_within(std::chrono::milliseconds(0)); }

    // Waits up to `grace` for the body to end, then makes its source give up
    // and waits for good (the source sees that within its poll tick).
    void join_within(std::chrono::milliseconds grace);

private:
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    CancelFlag give_up_;
    std::thread thread_;
};

// Reads standard error to its end and keeps the first `cap` bytes as lossy
// UTF-8. Reading goes on past the cap, discarding: a tool whose pipe filled
// up (or closed) would block (or die of SIGPIPE) over its diagnostics.
std::string read_capped_text(ByteSource& source, std::size_t cap);

// The first `max_chars` characters (scalar values) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

} // namespace vade
