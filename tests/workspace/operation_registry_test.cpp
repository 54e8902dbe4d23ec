/*
 * Exercises the operation registry and `busy_key`, the function that picks its keys. Device
 * operations share a key built from the serial, while other operations get a fresh 32-character
 * key on every call. A registry holds at most eight keys at once. Each accepted
 * `register_operation` hands back an `OperationGuard`: its destruction, `release()` or a move
 * decides when the key is freed, and `raise_all` raises the flag that its `cancel()` reports. A
 * refusal comes back as the result's error, which holds one sentence for a duplicate key, another
 * for a full registry and a third for an unusable registry. The last test uses
 * `OperationRegistryTestAccess` to make the registry unusable, then checks that every later call
 * gives way without throwing.
 */
#include "workspace/operation_registry.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace vade {

// Reaches the registry's lock to make it unusable, as a holder that failed would.
struct OperationRegistryTestAccess {
    // Runs a callback that throws while the registry's entries are held through `with`. The
    // exception is swallowed here so the test carries on, and the test below expects the registry
    // to refuse everything from then on.
    static void poison(OperationRegistry& r) {
        try {
            (void)r.entries_.with([](auto&) { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
    }
};

namespace {

TEST(BusyKey, DeviceOperationsAreKeyedByTheSerialAsSent) {
    const char* device_ops[] = {"syslog_start",   "hardware_start",     "hardware_auto",   "android_control",
                                "iphone_read",    "iphone_monitor_start", "iphone_mode",   "android_app_action",
                                "android_reboot", "android_agent",      "android_collect", "android_security",
                                "iphone_collect"};
    // The serial is kept exactly as sent, leading blank, inner blank and case included: " R58M x"
    // becomes "device: R58M x" for each of these operations.
    for (const char* op : device_ops) EXPECT_EQ(busy_key(op, " R58M x"), "device: R58M x") << op;
    // `tools_install_adb` has no serial and always maps to the fixed key install-adb, so two
    // installs conflict with each other.
    EXPECT_EQ(busy_key("tools_install_adb", std::nullopt), "install-adb");
    // Serials that differ only in case count as different phones and get different keys.
    EXPECT_NE(busy_key("android_collect", "abc"), busy_key("android_collect", "ABC"));
}

TEST(BusyKey, EveryOtherOperationGetsAFreshKey) {
    for (const char* op : {"settings_get", "restore_start", "restore_stop", "hardware_stop", "syslog_stop",
                           "iphone_monitor_state", "serial_close", "iphone_devices"}) {
        // The same operation with the same serial, asked twice, still gives two different keys, so
        // these operations never conflict with one another. Only the length, 32, is checked, not
        // the format.
        std::string a = busy_key(op, "same-serial"), b = busy_key(op, "same-serial");
        EXPECT_EQ(a.size(), 32u) << op;
        EXPECT_NE(a, b) << op;
    }
}

TEST(OperationRegistry, AtMostEightAndADuplicateIsNamedAsSuchEvenWhenFull) {
    auto registry = OperationRegistry::create();
    std::vector<OperationGuard> running;
    // Eight distinct keys fill the registry.
    for (int i = 0; i < 8; ++i) {
        auto g = register_operation(registry, "device:" + std::to_string(i));
        ASSERT_TRUE(g) << i;
        running.push_back(std::move(*g));
    }
    // A fresh key from `busy_key` cannot be a duplicate, so this refusal comes only from the limit
    // and carries the all-busy sentence.
    auto ninth = register_operation(registry, busy_key("settings_get", std::nullopt));
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error(), "Aguarde as operações em andamento.");

    // device:3 is both a duplicate and over the limit. The duplicate sentence wins, so the
    // duplicate check comes before the count.
    auto duplicate = register_operation(registry, "device:3");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "Aguarde a operação em andamento neste aparelho.");

    running.pop_back();   // any one ends: the next is accepted
    EXPECT_TRUE(register_operation(registry, "device:new"));
}

TEST(OperationRegistry, SameSerialConflictsDifferentSerialsDoNot) {
    auto registry = OperationRegistry::create();
    // The same serial over adb and fastboot is one phone.
    auto first = register_operation(registry, busy_key("android_collect", "R58M"));
    ASSERT_TRUE(first);
    // `android_reboot` and `android_collect` on serial R58M both map to the same device key, so
    // the second request is refused.
    auto same = register_operation(registry, busy_key("android_reboot", "R58M"));
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error(), "Aguarde a operação em andamento neste aparelho.");
    EXPECT_TRUE(register_operation(registry, busy_key("android_collect", "R58N")));

    // The install key has no serial, yet a second install gets the same per-device sentence as a
    // busy phone.
    auto install = register_operation(registry, busy_key("tools_install_adb", std::nullopt));
    ASSERT_TRUE(install);
    auto again = register_operation(registry, busy_key("tools_install_adb", std::nullopt));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Aguarde a operação em andamento neste aparelho.");
}

TEST(OperationRegistry, TheKeyIsFreedHoweverTheOperationEnds) {
    auto registry = OperationRegistry::create();
    // `run` keeps the guard only while `body` runs. Each way out (a normal return, a refusal or an
    // exception) destroys it, so the next `run` must find device:X free.
    auto run = [&](auto body) {
        auto guard = register_operation(registry, "device:X");
        if (!guard) return std::string("refused: ") + guard.error();
        return body(*guard);
    };
    // Succeeds, fails with a sentence, throws.
    EXPECT_EQ(run([](OperationGuard&) { return std::string("ok"); }), "ok");
    EXPECT_EQ(run([](OperationGuard&) { return std::string("Falha ao executar a operação."); }),
              "Falha ao executar a operação.");
    // The `run` after the throw succeeds, which shows the guard freed its key during stack
    // unwinding.
    EXPECT_THROW(run([](OperationGuard&) -> std::string { throw std::runtime_error("fault"); }),
                 std::runtime_error);
    EXPECT_EQ(run([](OperationGuard&) { return std::string("ok"); }), "ok");

    // An early release frees the key before the guard goes; moving the guard keeps it held.
    auto held = register_operation(registry, "device:Y");
    ASSERT_TRUE(held);
    // After the move only `moved` owns the key. The emptied guard inside `held` must not free it,
    // as the next refusal shows.
    OperationGuard moved = std::move(*held);
    EXPECT_FALSE(register_operation(registry, "device:Y"));
    // `release` frees the key at once, while `moved` is still in scope.
    moved.release();
    EXPECT_TRUE(register_operation(registry, "device:Y"));
}

TEST(OperationRegistry, RacingRequestsForOnePhoneRegisterExactlyOnce) {
    auto registry = OperationRegistry::create();
    std::atomic<int> won{0};
    std::atomic<bool> go{false};
    std::vector<std::optional<OperationGuard>> held(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        // Each thread spins on `go` so that all sixteen call `register_operation` as close
        // together as possible.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            if (auto g = register_operation(registry, "device:R58M")) {
                ++won;
                // A winner keeps its guard in `held` until the join. If the guard were dropped at
                // once, the key would be freed and a later thread could win too, making `won`
                // larger than 1.
                held[i].emplace(std::move(*g));
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    // One key, sixteen tries, exactly one acceptance.
    EXPECT_EQ(won.load(), 1);
}

TEST(OperationRegistry, CancelRaisesEveryFlagAndTheEntriesStayUntilTheirRequestsEnd) {
    auto registry = OperationRegistry::create();
    std::vector<OperationGuard> running;
    // Keys "0" to "7" fill all eight places.
    for (int i = 0; i < 8; ++i) running.push_back(std::move(*register_operation(registry, std::to_string(i))));
    registry->raise_all();
    // Every guard that existed when `raise_all` ran now reports its flag as raised.
    for (auto& g : running) EXPECT_TRUE(g.cancel().raised()) << g.key();
    // A raised entry still holds its key, so "3" is refused as a duplicate.
    EXPECT_EQ(register_operation(registry, "3").error(), "Aguarde a operação em andamento neste aparelho.");
    // Destroying the guards is what finally frees the keys.
    running.clear();
    auto fresh = register_operation(registry, "3");
    ASSERT_TRUE(fresh);
    // A new entry starts with its flag lowered: `raise_all` reaches only the entries present when
    // it runs.
    EXPECT_FALSE(fresh->cancel().raised());
}

TEST(OperationRegistry, AnUnusableRegistryRefusesEverything) {
    auto registry = OperationRegistry::create();
    auto before = register_operation(registry, "device:A");
    ASSERT_TRUE(before);
    OperationRegistryTestAccess::poison(*registry);
    auto refused = register_operation(registry, "device:B");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A bancada está indisponível.");
    registry->raise_all();                 // skipped, never throws
    // `before` was registered while the registry was usable, yet `raise_all` did not reach its
    // flag.
    EXPECT_FALSE(before->cancel().raised());
    before->release();                      // removes nothing, never throws
    // device:A is refused with the unavailable sentence rather than as a duplicate, so the
    // usability check comes before any key lookup.
    EXPECT_EQ(register_operation(registry, "device:A").error(), "A bancada está indisponível.");
}

} // namespace
} // namespace vade
