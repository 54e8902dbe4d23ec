// Where a reader gets its bytes: a tool's pipe in the product, a script of
// chunks in tests. The source is closed when its owner lets it go.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace vade {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to into.size() bytes; 0 only at the end of the stream. The error is
    // an errno-like code, which readers only tell apart from success.
    virtual std::expected<std::size_t, int> read(std::span<char> into) = 0;
};

} // namespace vade
