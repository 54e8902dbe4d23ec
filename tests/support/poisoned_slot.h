// Makes a Guarded value (a Slot among them) unusable the way production code
// does: a holder that throws while it holds the lock.
#pragma once

namespace vade::testing {

template <class Guard>
void poison(Guard& guarded) {
    try {
        (void)guarded.with([](auto&) { throw 1; });
    } catch (int) {
    }
}

} // namespace vade::testing
