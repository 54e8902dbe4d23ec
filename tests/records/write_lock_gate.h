// Puts two SQLite connections to one file in a chosen order by their locks,
// for tests of what happens when they meet. While it lives it is SQLite's
// default file layer: the machine's own, except that the first connection to
// ask for the write lock (RESERVED) on the file waits at the gate, holding
// its read lock, until another connection asks for the write lock too, or
// until release(). Connections opened through it must be closed before it
// goes.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <sqlite3.h>

namespace vade::testing {

class WriteLockGate {
public:
    explicit WriteLockGate(const std::filesystem::path& file);
    WriteLockGate(const WriteLockGate&) = delete;
    WriteLockGate& operator=(const WriteLockGate&) = delete;
    // Lets a connection still at the gate go, then stops being the default.
    ~WriteLockGate();

    // Waits until a connection is at the gate; false only at the hang bound.
    bool wait_held();
    // Lets the connection at the gate go on.
    void release();
    // The connection at the gate went on only because the hang bound came.
    bool outwaited();

    struct File;   // one open of the file through the gate

private:
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
    int lock(const File& f, int level);

    std::filesystem::path file_;
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_{};
    std::mutex mu_;
    std::condition_variable changed_;
    const File* held_ = nullptr;   // the connection that came to the gate
    bool asked_again_ = false;     // another connection asked for the write lock since
    bool released_ = false;
    bool outwaited_ = false;
};

} // namespace vade::testing
