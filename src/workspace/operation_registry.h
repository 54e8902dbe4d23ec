// The operations in progress, keyed by busy key: it refuses a second
// operation on a phone already being worked on, bounds how many run at once,
// and holds each operation's cancel flag so that cancel, stop and close can
// reach it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/cancel_flag.h"
#include "base/slot.h"

namespace vade {

inline constexpr std::size_t max_running_operations = 8;

inline constexpr std::string_view registry_unavailable = "A bancada está indisponível.";
inline constexpr std::string_view device_busy = "Aguarde a operação em andamento neste aparelho.";
inline constexpr std::string_view too_many_operations = "Aguarde as operações em andamento.";

// "device:" and the target's serial exactly as sent for a device operation,
// "install-adb" for the platform-tools installer, else a key no other
// operation of this process has held: a counter's next value, written as 32
// hex digits.
std::string busy_key(std::string_view operation, std::optional<std::string_view> target_serial);

class OperationRegistry;

// Held by a request from its registration to its end. Releasing it, on
// every path including an exception, frees the busy key. Not copyable.
class OperationGuard {
public:
    OperationGuard(OperationGuard&& other) noexcept;
    OperationGuard& operator=(OperationGuard&& other) noexcept;
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    ~OperationGuard();

    const std::string& key() const { return key_; }
    const CancelFlag& cancel() const { return cancel_; }

    // Frees the key now instead of at destruction; later calls do nothing.
    void release();

private:
    friend class OperationRegistry;
    OperationGuard(std::string key, std::shared_ptr<OperationRegistry> registry, CancelFlag cancel)
        : key_(std::move(key)), registry_(std::move(registry)), cancel_(std::move(cancel)) {}

    std::string key_;
    std::shared_ptr<OperationRegistry> registry_;
    CancelFlag cancel_;
};

class OperationRegistry : public std::enable_shared_from_this<OperationRegistry> {
public:
    static std::shared_ptr<OperationRegistry> create() {
        return std::shared_ptr<OperationRegistry>(new OperationRegistry());
    }

    // Enters `key` with a new, lowered cancel flag, or refuses with one of
    // the three sentences above; a refusal changes nothing.
    std::expected<OperationGuard, std::string> enter(std::string key);

    // Raises the flag of every entry; the entries stay until their requests
    // end. An unusable registry is left alone.
    void raise_all();

private:
    OperationRegistry() = default;
    friend class OperationGuard;
    friend struct OperationRegistryTestAccess;
    void leave(const std::string& key);

    Guarded<std::unordered_map<std::string, CancelFlag>> entries_;
};

inline std::expected<OperationGuard, std::string> register_operation(
    const std::shared_ptr<OperationRegistry>& registry, std::string key) {
    return registry->enter(std::move(key));
}

} // namespace vade
