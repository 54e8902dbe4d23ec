#include "platform/creation_mask.h"

#include <mutex>
#include <sys/stat.h>

namespace vade {
namespace {

constexpr mode_t private_mask = 077;

// The umask is the process's, not a thread's: one record of who holds the
// user's, under one lock.
struct Masks {
    std::mutex mu;
    bool kept_private = false;
    mode_t users = 022;
    int held = 0;   // live UserCreationMask scopes
};

Masks& masks() {
    static Masks m;
    return m;
}

} // namespace

void keep_created_files_private() {
    Masks& m = masks();
    std::lock_guard lock(m.mu);
    if (m.kept_private) return;
    m.users = ::umask(private_mask);
    m.kept_private = true;
    if (m.held > 0) ::umask(m.users);
}

UserCreationMask::UserCreationMask() {
    Masks& m = masks();
    std::lock_guard lock(m.mu);
    if (m.held++ == 0 && m.kept_private) ::umask(m.users);
}

UserCreationMask::~UserCreationMask() {
    Masks& m = masks();
    std::lock_guard lock(m.mu);
    if (--m.held == 0 && m.kept_private) ::umask(private_mask);
}

} // namespace vade
