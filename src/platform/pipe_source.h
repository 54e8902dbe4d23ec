// A child's output pipe read on a thread of its own. Reads block until bytes
// come, the pipe ends, or `give_up` is raised: the last is how a monitor
// bounds its join when something outside the tool's group still holds the
// pipe open. A raised flag reads as an error (ECANCELED), never as the end.
#pragma once

#include "base/byte_source.h"
#include "base/cancel_flag.h"
#include "platform/process.h"

namespace vade {

class PipeSource final : public ByteSource {
public:
    explicit PipeSource(UniqueFd fd, CancelFlag give_up = {}) : fd_(std::move(fd)), give_up_(std::move(give_up)) {}
    std::expected<std::size_t, int> read(std::span<char> into) override;
    // What the pipe holds now, without waiting and whatever `give_up` says:
    // 0 at the end, EAGAIN when it is empty. For a last look once the writer
    // is known to be gone, when everything it wrote is already in the pipe.
    std::expected<std::size_t, int> read_held(std::span<char> into);

private:
    UniqueFd fd_;
    CancelFlag give_up_;
};

} // namespace vade
