/*
 * Makes one chosen database file hold its first write-lock request so that tests can put two
 * SQLite connections in a known order. It copies SQLite's current default file layer and registers
 * the copy as the new default. Every call passes straight through, except the main-database open
 * of the chosen file, which gets a wrapper whose lock call goes through WriteLockGate::lock before
 * the real lock. The held connection, the flags and the outwaited result all sit under mu_, and
 * changed_ wakes both the blocked lock and wait_held(). A test starts one connection, calls
 * wait_held(), then drives the other.
 */
#include "records/write_lock_gate.h"

#include <system_error>

#include "support/hang_bound.h"

namespace vade::testing {

// The gated file's open: the machine's own open follows it in the memory
// SQLite gives the open.
struct WriteLockGate::File {
    // Must stay first: SQLite reads pMethods from the start of the block it allocated, and of()
    // reads that same block as a File.
    sqlite3_file base;
    WriteLockGate* gate;

    // The real layer's own file record sits in the bytes right after this struct; the constructor
    // sizes szOsFile as sizeof(File) plus the real size to make room for it.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    // Only valid for a file opened through the gate's open(), so the block really begins with a
    // File.
    static File& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return of(f).real(); }
    static const sqlite3_io_methods& methods(sqlite3_file* f) { return *real(f)->pMethods; }

    // The gate runs before the real lock, so a connection held for RESERVED still has only the
    // lock it had before, usually its read lock, while it waits. A non-OK result from the gate
    // would skip the real lock.
    static int lock(sqlite3_file* f, int level) {
        if (int rc = of(f).gate->lock(of(f), level); rc != SQLITE_OK) return rc;
        return methods(f).xLock(real(f), level);
    }

    // Version 3, so SQLite may use the shared-memory and fetch entries. Every entry except lock
    // hands the call to the real record with the same arguments.
    static constexpr sqlite3_io_methods gated = {
        3,
        [](sqlite3_file* f) { return methods(f).xClose(real(f)); },
        [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return methods(f).xRead(real(f), p, n, at); },
        [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) { return methods(f).xWrite(real(f), p, n, at); },
        [](sqlite3_file* f, sqlite3_int64 size) { return methods(f).xTruncate(real(f), size); },
        [](sqlite3_file* f, int flags) { return methods(f).xSync(real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return methods(f).xFileSize(real(f), size); },
        lock,
        [](sqlite3_file* f, int level) { return methods(f).xUnlock(real(f), level); },
        [](sqlite3_file* f, int* out) { return methods(f).xCheckReservedLock(real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return methods(f).xFileControl(real(f), op, arg); },
        [](sqlite3_file* f) { return methods(f).xSectorSize(real(f)); },
        [](sqlite3_file* f) { return methods(f).xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return methods(f).xShmMap(real(f), page, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) { return methods(f).xShmLock(real(f), offset, n, flags); },
        [](sqlite3_file* f) { methods(f).xShmBarrier(real(f)); },
        [](sqlite3_file* f, int remove) { return methods(f).xShmUnmap(real(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return methods(f).xFetch(real(f), at, n, out); },
        [](sqlite3_file* f, sqlite3_int64 at, void* p) { return methods(f).xUnfetch(real(f), at, p); },
    };
};

namespace {

// If weakly_canonical fails, the path is returned as given, so the comparison in open() falls back
// to the literal text.
std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p : c;
}

} // namespace

int WriteLockGate::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    // pAppData was set to the gate in the constructor.
    auto& gate = *static_cast<WriteLockGate*>(vfs->pAppData);
    // Every other file (journals, logs, other stores) is the machine's own,
    // opened in place.
    if (!name || !(flags & SQLITE_OPEN_MAIN_DB) || canonical_or_same(name) != gate.file_)
        return gate.real_->xOpen(gate.real_, name, file, flags, out_flags);
    // file points at the szOsFile bytes SQLite allocated, which are large enough for File followed
    // by the real record.
    File& f = File::of(file);
    // Stays null unless the real open succeeds, so SQLite never calls a close through the wrapper
    // on a file that failed to open.
    f.base.pMethods = nullptr;
    f.gate = &gate;
    const int rc = gate.real_->xOpen(gate.real_, name, f.real(), flags, out_flags);
    if (rc == SQLITE_OK) f.base.pMethods = &File::gated;
    return rc;
}

int WriteLockGate::lock(const File& f, int level) {
    // Only RESERVED is held; SHARED, PENDING, EXCLUSIVE and unlocks pass through at once.
    if (level != SQLITE_LOCK_RESERVED) return SQLITE_OK;
    std::unique_lock hold(mu_);
    // held_ is never cleared, so only the first RESERVED request ever waits. A later request from
    // that same file skips both branches and passes through.
    if (!held_) {
        held_ = &f;
        changed_.notify_all();
        // wait_for drops mu_ while waiting, so release() and the other connection can get in. It
        // returns false only if the bound passes while neither flag is set. If release() was
        // already called, it returns at once.
        outwaited_ = !changed_.wait_for(hold, hang_bound, [&] { return released_ || asked_again_; });
    } else if (held_ != &f) {
        // The second connection does not wait; it wakes the first one and goes on to its own real
        // lock.
        asked_again_ = true;
        changed_.notify_all();
    }
    return SQLITE_OK;
}

WriteLockGate::WriteLockGate(const std::filesystem::path& file)
    : file_(canonical_or_same(file)), real_(sqlite3_vfs_find(nullptr)) {
    // The copy keeps the real layer's version and every other function, which it forwards
    // unchanged.
    vfs_ = *real_;
    vfs_.zName = "vade-write-lock-gate";
    // Each open allocates room for a File followed by the real record.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.xOpen = &WriteLockGate::open;
    // The machine's own layer keeps what it needs in its own record.
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
        auto* real = static_cast<WriteLockGate*>(v->pAppData)->real_;
        return real->xDelete(real, name, sync);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
        auto* real = static_cast<WriteLockGate*>(v->pAppData)->real_;
        return real->xAccess(real, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
        auto* real = static_cast<WriteLockGate*>(v->pAppData)->real_;
        return real->xFullPathname(real, name, n, out);
    };
    // The 1 makes this layer the default, so connections opened without naming a layer come
    // through the gate.
    sqlite3_vfs_register(&vfs_, 1);
}

WriteLockGate::~WriteLockGate() {
    // Released before unregistering, so a lock still waiting at the gate returns rather than
    // sitting out the hang bound.
    release();
    sqlite3_vfs_unregister(&vfs_);
}

bool WriteLockGate::wait_held() {
    std::unique_lock lock(mu_);
    // Returns true as soon as any connection has reached the gate, and on every call after that,
    // since held_ stays set.
    return changed_.wait_for(lock, hang_bound, [&] { return held_ != nullptr; });
}

void WriteLockGate::release() {
    std::lock_guard lock(mu_);
    // released_ is never cleared, so a release() made before anyone arrives lets the first arrival
    // pass without waiting.
    released_ = true;
    changed_.notify_all();
}

bool WriteLockGate::outwaited() {
    std::lock_guard lock(mu_);
    return outwaited_;
}

} // namespace vade::testing
