// A shared stop signal: raised once by whoever cancels, read by the work at its own pace.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

namespace vade {

// The sentence for an operation called off by its user or by the workbench.
inline constexpr std::string_view operation_cancelled = "Operação cancelada.";

class CancelFlag {
public:
    CancelFlag() : raised_(std::make_shared<std::atomic<bool>>(false)) {}

    void raise() const { raised_->store(true, std::memory_order_release); }
    bool raised() const { return raised_->load(std::memory_order_acquire); }

    // Copies share the same flag.
    friend bool operator==(const CancelFlag& a, const CancelFlag& b) { return a.raised_ == b.raised_; }

private:
    std::shared_ptr<std::atomic<bool>> raised_;
};

} // namespace vade
