// An open UART console (or a running demo), shared between its slot and the
// operations writing to it. The last release stops the reader thread and
// waits for it before the port goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/cancel_flag.h"
#include "base/session_thread.h"
#include "base/slot.h"

namespace vade {

class SerialPortWriter {
public:
    virtual ~SerialPortWriter() = default;
    virtual std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual std::expected<void, std::string> flush() = 0;
};

struct SerialSession {
    std::string owner;
    std::string session_id;
    CancelFlag stop;                                   // read by the reader thread
    Slot<std::unique_ptr<SerialPortWriter>> writer;    // empty when there is none (a demo)
    SessionThread reader;
    bool demo = false;

    SerialSession(std::string owner_, std::string session_id_, bool demo_)
        : owner(std::move(owner_)), session_id(std::move(session_id_)), demo(demo_) {}
    SerialSession(const SerialSession&) = delete;
    SerialSession& operator=(const SerialSession&) = delete;
    ~SerialSession() {
        stop.raise();
        reader.wait();
    }
};

} // namespace vade
