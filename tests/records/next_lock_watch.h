// Tells what a chosen thread finds at the next mutex it asks for: held by
// another thread, so that it waits, or free. A thread that waits for a
// mutex does nothing a test can see; this makes the wait itself the event.
// The test program's pthread_mutex_lock (under std::mutex and SQLite's
// mutexes alike) is the one in next_lock_watch.cpp: the C library's, which on
// a thread that armed a watch first looks whether the mutex is free.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace vade::testing {

class NextLockWatch {
public:
    NextLockWatch() = default;
    NextLockWatch(const NextLockWatch&) = delete;
    NextLockWatch& operator=(const NextLockWatch&) = delete;

    // On the thread to watch, as the last thing before the lock in question;
    // the watch must outlive that thread.
    void arm();
    // Waits for that thread's next mutex: true when another thread held it,
    // false when it was free; nothing at the hang bound.
    std::optional<bool> found_held();

    // What the lock found, from the lock itself; a test may tell "free" of a
    // thread that came past without asking. The first report counts.
    void report(bool held);

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::optional<bool> held_;
};

} // namespace vade::testing
