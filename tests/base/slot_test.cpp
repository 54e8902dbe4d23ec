/*
 * Checks Slot and Guarded. replace and take hand back the old value inside an outer result that is
 * empty once the slot is unusable. A holder that throws while the lock is held poisons the slot
 * for good, but an exception after release or during unrelated unwinding does not.
 */
#include "base/slot.h"

#include <memory>
#include <stdexcept>
#include <gtest/gtest.h>

namespace vade {
namespace {

TEST(Slot, TakeAndReplaceHandTheOldValueBack) {
    Slot<std::unique_ptr<int>> slot;
    auto first = slot.replace(std::make_unique<int>(1));
    ASSERT_TRUE(first);
    // The first replace finds the slot empty, so the inner optional is empty.
    EXPECT_FALSE(*first);

    auto second = slot.replace(std::make_unique<int>(2));
    ASSERT_TRUE(second && *second);
    // Three dereferences go through the outer result, the optional and the unique_ptr down to the
    // old 1.
    EXPECT_EQ(***second, 1);

    auto taken = slot.take();
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(***taken, 2);
    EXPECT_FALSE(*slot.take());
}

TEST(Slot, AHolderThatThrowsLeavesItUnusableForGood) {
    Slot<int> slot;
    ASSERT_TRUE(slot.replace(7));
    // The value is already 8 when the holder throws; from then on every access is refused, so that
    // half-changed value is never read.
    EXPECT_THROW((void)slot.with([](std::optional<int>& v) {
        v = 8;   // half-changed when the holder fails
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);

    EXPECT_FALSE(slot.usable());
    EXPECT_FALSE(slot.lock());
    EXPECT_FALSE(slot.take());
    EXPECT_FALSE(slot.replace(1));
    bool ran = false;
    // with on a poisoned slot fails without running the holder.
    EXPECT_FALSE(slot.with([&](std::optional<int>&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Slot, AnExceptionAfterTheLockIsGoneDoesNotPoison) {
    Guarded<int> guarded(1);
    try {
        (void)guarded.with([](int& v) { ++v; });
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    auto held = guarded.lock();
    ASSERT_TRUE(held);
    // The increment made inside with is kept, and the exception that came later left the lock
    // usable.
    EXPECT_EQ(**held, 2);
}

TEST(Slot, ALockHeldDuringAnotherUnwindIsStillSafeWhenItIsNotTheCause) {
    // A lock taken inside a destructor that runs during unwinding, and
    // released normally there, must not poison.
    Guarded<int> guarded(0);
    struct Touch {
        Guarded<int>& g;
        // This runs while another exception is in flight, but the lock is released normally, so 5
        // is stored and no poison follows.
        ~Touch() { (void)g.with([](int& v) { v = 5; }); }
    };
    try {
        Touch t{guarded};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(guarded.usable());
    EXPECT_EQ(**guarded.lock(), 5);
}

} // namespace
} // namespace vade
