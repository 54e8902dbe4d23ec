// The Secret Service store against a real gnome-keyring in a private session
// bus (see with_keyring.sh). Skipped only when no keyring could be started.
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/vault_libsecret.h"

namespace vade {
namespace {

class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override {
        const char* state = std::getenv("VADE_KEYRING");
        std::string why = state ? state : "not run inside with_keyring.sh";
        if (why != "started") GTEST_SKIP() << "no keyring: " << why;
        store = make_secret_service_store();
    }
    std::shared_ptr<CredentialStore> store;
    const std::string service = "com.vezivovezi.vade";
    const std::string account = "session-qjx4ghvzbd5yZzNfxjahPlVYYZ0Xd_AO5RbKVanBHNc";
};

TEST_F(SecretServiceStore, MissingEntryIsNoneAndDeletingItSucceeds) {
    auto got = store->get(service, "session-none");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(store->remove(service, "session-none").has_value());
}

TEST_F(SecretServiceStore, SetReplacesAndDeleteRemoves) {
    const std::string first = R"({"token":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","expires_at":4102444800})";
    const std::string second = R"({"token":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","expires_at":4102444800,"request_id":"r"})";
    ASSERT_TRUE(store->set(service, account, first).has_value());
    ASSERT_TRUE(store->set(service, account, second).has_value());
    auto got = store->get(service, account);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->view(), second);
    // Another account under the same service is a different entry.
    EXPECT_FALSE(store->get(service, account + "x")->has_value());
    ASSERT_TRUE(store->remove(service, account).has_value());
    EXPECT_FALSE(store->get(service, account)->has_value());
}

TEST(SecretServiceUnreachable, NoBusIsAnErrorNotAnEmptyStore) {
    const char* state = std::getenv("VADE_KEYRING");
    if (!state || std::string(state) != "started") GTEST_SKIP() << "no keyring: " << (state ? state : "not started");
    // A session bus address that leads nowhere: every call must fail, never pretend the entry is absent.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vade-bus", 1);
            auto store = make_secret_service_store();
            auto got = store->get("com.vezivovezi.vade", "session-x");
            bool ok = !got.has_value() && !store->set("com.vezivovezi.vade", "session-x", "t").has_value() &&
                      !store->remove("com.vezivovezi.vade", "session-x").has_value();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vade
