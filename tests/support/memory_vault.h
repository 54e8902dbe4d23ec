// An in-memory credential store: shared between successive sign-in states so
// a "restart" finds what the previous run saved; each operation can be made
// to fail, and every call is logged.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/vault.h"

namespace vade::testing {

// Every CredentialStore call takes mu_ and logs its name before checking its fail flag, so a
// failed call still appears in calls(). remove logs as "delete".
class MemoryVault final : public CredentialStore {
public:
    std::expected<std::optional<SecretString>, std::string> get(std::string_view service,
                                                               std::string_view account) override {
        std::lock_guard lock(mu_);
        calls_.push_back("get");
        // On failure the entries are left unchanged, so a later get with fail_get cleared still
        // finds what an earlier set saved.
        if (fail_get) return std::unexpected(std::string("store unreachable"));
        auto it = entries_.find({std::string(service), std::string(account)});
        // A missing pair is a success holding an empty optional, which is distinct from the
        // unexpected "store unreachable" error.
        if (it == entries_.end()) return std::optional<SecretString>{};
        return std::optional<SecretString>{SecretString(it->second)};
    }
    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
        std::lock_guard lock(mu_);
        calls_.push_back("set");
        if (fail_set) return std::unexpected(std::string("store unreachable"));
        // A second set for the same service and account overwrites the earlier secret, so size()
        // stays 1.
        entries_[{std::string(service), std::string(account)}] = std::string(secret);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mu_);
        calls_.push_back("delete");
        if (fail_delete) return std::unexpected(std::string("store unreachable"));
        // Erasing a pair that is not stored does nothing and still succeeds.
        entries_.erase({std::string(service), std::string(account)});
        return {};
    }

    // The only entry's text, or "" when there is none.
    std::string only_text() const {
        std::lock_guard lock(mu_);
        // With several entries this is the smallest key in map order (service first, then
        // account), not the latest one written.
        return entries_.empty() ? std::string() : entries_.begin()->second;
    }
    // Seeds an entry without logging a call and without checking fail_set, so a test can stage
    // what an earlier run saved.
    void put_only(std::string_view service, std::string_view account, std::string text) {
        std::lock_guard lock(mu_);
        entries_[{std::string(service), std::string(account)}] = std::move(text);
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return entries_.size();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mu_);
        calls_.clear();
    }

    // These are atomic so a test can flip them from another thread without taking mu_; each call
    // reads its flag once.
    std::atomic<bool> fail_get{false}, fail_set{false}, fail_delete{false};

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::vector<std::string> calls_;
};

} // namespace vade::testing
