#include "workspace/operation_registry.h"

#include <atomic>

#include "workspace/request.h"

namespace vade {
namespace {

// A key that no other operation of this process holds, in the shape of an
// id: 32 hex digits, counted on rather than drawn, so that a request makes no
// call for random bytes. Only this process's registry ever sees it. Written
// digit by digit: a format call cost more than registering the operation.
std::string fresh_key() {
    static std::atomic<std::uint64_t> next{0};
    std::string key(32, '0');
    std::size_t at = key.size();
    for (std::uint64_t n = next.fetch_add(1, std::memory_order_relaxed); n != 0; n >>= 4)
        key[--at] = "0123456789abcdef"[n & 0xF];
    return key;
}

} // namespace

std::string busy_key(std::string_view operation, std::optional<std::string_view> target_serial) {
    if (is_device_operation(operation)) return "device:" + std::string(target_serial.value_or(""));
    if (operation == "tools_install_adb") return "install-adb";
    return fresh_key();
}

std::expected<OperationGuard, std::string> OperationRegistry::enter(std::string key) {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(std::string(registry_unavailable));
    auto& map = **entries;
    // A duplicate key is named as such even when the registry is full.
    if (map.contains(key)) return std::unexpected(std::string(device_busy));
    if (map.size() >= max_running_operations) return std::unexpected(std::string(too_many_operations));
    CancelFlag flag;
    map.emplace(key, flag);
    return OperationGuard(std::move(key), shared_from_this(), flag);
}

void OperationRegistry::raise_all() {
    (void)entries_.with([](auto& map) {
        for (auto& [key, flag] : map) flag.raise();
    });
}

void OperationRegistry::leave(const std::string& key) {
    // An unusable registry refuses every new operation, so a stale entry
    // left behind here does no further harm.
    (void)entries_.with([&](auto& map) { map.erase(key); });
}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : key_(std::move(other.key_)), registry_(std::move(other.registry_)), cancel_(other.cancel_) {}

OperationGuard& OperationGuard::operator=(OperationGuard&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        registry_ = std::move(other.registry_);
        cancel_ = other.cancel_;
    }
    return *this;
}

OperationGuard::~OperationGuard() { release(); }

void OperationGuard::release() {
    if (!registry_) return;
    auto registry = std::move(registry_);
    registry_.reset();
    try {
        registry->leave(key_);
    } catch (...) {
        // Only allocation can fail in here; the key then stays, as it would
        // in a registry whose lock is unusable.
    }
}

} // namespace vade
