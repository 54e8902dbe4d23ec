// What each operation answers when the slot it needs is unusable: a holder
// threw while it held the lock, and the slot now refuses every access.
#include <functional>
#include <gtest/gtest.h>

#include "support/poisoned_slot.h"
#include "support/workbench_fixture.h"

namespace vade {
namespace {

using testing::poison;

struct UnusableSlot : ::testing::Test, testing::WorkbenchFixture<> {
    // The last case leaves a restore job in the restore slot; taking it here ends that job with
    // the fixture.
    ~UnusableSlot() override { (void)state.restore_slot.take(); }
};

// Each case makes one slot unusable and sends a request that needs it; the answer must be that
// slot's sentence. The cases share one fixture, so slots poisoned earlier stay poisoned.
TEST_F(UnusableSlot, EachOperationAnswersItsSlotsSentence) {
    const json phone{{"serial", "00008110-000A1B2C3D4E5F60"}, {"transport", "iphone"}, {"transport_id", nullptr},
                     {"label", "iPhone"}, {"state", "connected"}};
    struct Case {
        const char* name;
        std::function<void(UnusableSlot&)> make_unusable;
        json request;
        std::string_view sentence;
    };
    const Case cases[] = {
        {"guided test", [](UnusableSlot& t) { poison(t.state.hardware_slot); }, json{{"operation", "hardware_stop"}},
         hardware_test_unavailable},
        {"monitor state", [](UnusableSlot& t) { poison(t.state.monitor_slot); },
         json{{"operation", "iphone_monitor_state"}}, monitor_unavailable},
        {"monitor stop", [](UnusableSlot& t) { poison(t.state.monitor_slot); },
         json{{"operation", "iphone_monitor_stop"}}, monitor_unavailable},
        {"firmware", [](UnusableSlot& t) { poison(t.state.firmware_slot); },
         json{{"operation", "restore_start"}, {"target", phone}, {"firmware_id", "f1"}, {"erase", false}},
         firmware_unavailable},
        {"console", [](UnusableSlot& t) { poison(t.state.serial_slot); }, json{{"operation", "serial_close"}},
         serial_unavailable},
        // Last: a restore in the slot would answer the firmware case first.
        {"restore progress",
         [](UnusableSlot& t) {
             // Puts a running restore in the slot, then poisons the job's own state rather than
             // the slot, so the request reaches the progress state and fails there.
             t.put_restore("00008110-000A1B2C3D4E5F60", "running");
             auto job = t.state.restore_slot.with([](auto& j) { return *j; });
             ASSERT_TRUE(job);
             poison(*(*job)->state);
         },
         json{{"operation", "restore_state"}}, restore_progress_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make_unusable(*this);
        auto answer = handle(c.request);
        // On an unexpected success the reply is printed to help diagnosis.
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error(), c.sentence);
    }
}

} // namespace
} // namespace vade
