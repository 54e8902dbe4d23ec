// A running syslog capture of one iPhone, shared between its slot and the
// operations working on it. The capture's child process and monitor thread
// belong to the capture; the last release stops it and waits for the thread.
#pragma once

#include <string>

#include "base/cancel_flag.h"
#include "base/session_thread.h"

namespace vade {

struct SyslogCapture {
    std::string owner;        // the technician who started it
    std::string session_id;
    CancelFlag stop;          // read by the monitor thread
    SessionThread monitor;

    SyslogCapture(std::string owner_, std::string session_id_)
        : owner(std::move(owner_)), session_id(std::move(session_id_)) {}
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;
    ~SyslogCapture();
};

// Raises the stop flag, then waits for the monitor thread. A second call
// finds no thread and returns at once.
inline void stop_capture(SyslogCapture& capture) {
    capture.stop.raise();
    capture.monitor.wait();
}

inline SyslogCapture::~SyslogCapture() { stop_capture(*this); }

} // namespace vade
