// A scripted phone for the hardware tests: its clean-up tools find it too,
// and its pauses are counted (never waited) and can raise the cancel flag.
#pragma once

#include <chrono>
#include <memory>

#include "android/auto_tests.h"
#include "android/scripted_phone.h"

namespace vade::testing {

// Sleeps at once; raises the phone's cancel flag when the sleep numbered
// `cancel_at_sleep` (from 1) starts.
struct Pauses final : Sleeper {
    explicit Pauses(ScriptedPhone& p) : phone(p) {}
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>&, std::chrono::milliseconds) override {
        slept += d;
        if (++count == cancel_at_sleep) phone.cancel.raise();
        return true;
    }
    ScriptedPhone& phone;
    std::chrono::milliseconds slept{0};
    int count = 0;
    int cancel_at_sleep = -1;
};

// A phone whose clean-up tools also find it.
struct Phone : ScriptedPhone {
    Phone() { cleanup.on(adb_list, listed).on(fastboot_list, ""); }
    Phone& on(const std::string& command, std::string out, int code = 0, std::string err = "") {
        tools.on(shell + command, std::move(out), code, std::move(err));
        return *this;
    }
    Phone& on_cleanup(const std::string& command, std::string out, int code = 0) {
        cleanup.on(shell + command, std::move(out), code);
        return *this;
    }
    std::vector<std::string> cleanup_shell_calls() const {
        std::vector<std::string> out;
        for (const auto& c : cleanup.calls)
            if (c.starts_with(shell)) out.push_back(c.substr(std::string_view(shell).size()));
        return out;
    }
    AutotestOutcome run_test(std::string_view name) {
        job_ = std::make_unique<PhoneJob>(job());
        return run_autotest(AutotestRun{*job_, testing::phone, pauses}, name);
    }
    Pauses pauses{*this};
    std::unique_ptr<PhoneJob> job_;
};

} // namespace vade::testing
