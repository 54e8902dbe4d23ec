// SIGTERM, SIGINT and SIGHUP as ordinary calls. A signal handler may do
// almost nothing safely, so ours only writes the signal's number to a pipe;
// a thread of this object's own reads it and calls on_signal, where the
// stop may lock, allocate and post to the event loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>

namespace vade {

class StopSignals {
public:
    // Installs the handlers and starts the thread. One watch at a time in a
    // process (EBUSY for a second); other errors are the errno of the failure.
    static std::expected<std::unique_ptr<StopSignals>, int> watch(std::function<void(int signal)> on_signal);

    // Catches the three signals from now on, for a program's first lines,
    // so that no moment of its start leaves a signal to its default action.
    // Until the first watch there is no loop to stop in order, and the start
    // may wait on something that never answers: a signal then kills the tool
    // groups and ends the process with 0 at once, from a thread of this
    // object's own. From the first watch on, that watch hears them; once it
    // has ended, signals are caught and left unread. The error is the errno
    // of the failure.
    static std::expected<void, int> catch_from_start();

    // Puts back the dispositions found at the start, then stops and joins the
    // thread; a signal from then on has its old effect.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    struct Impl;

private:
    explicit StopSignals(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vade
