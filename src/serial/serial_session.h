// An open UART console (or a running demo), shared between its slot and the
// operations writing to it. The session's thread reads the port; the last
// release stops it and waits for it before the port goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/background_session.h"
#include "base/slot.h"

namespace vade {

class SerialPortWriter {
public:
    virtual ~SerialPortWriter() = default;
    virtual std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual std::expected<void, std::string> flush() = 0;
};

// What a console keeps beyond the common members: the port's writing side
// (empty when there is none, as in a demo).
struct SerialConsole {
    explicit SerialConsole(bool demo_) : demo(demo_) {}
    Slot<std::unique_ptr<SerialPortWriter>> writer;
    const bool demo;
};

using SerialSession = BackgroundSession<SerialConsole>;

} // namespace vade
