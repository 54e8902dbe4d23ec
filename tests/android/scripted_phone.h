// One adb phone (serial R58M31ABCDE, transport id 3) behind scripted tools,
// for the Android task tests: the listings that find it, the user it is in,
// and a hook that cancels the operation when a chosen call starts.
#pragma once

#include <functional>
#include <string>

#include "android/phone_job.h"
#include "base/target.h"
#include "support/scripted_tools.h"

namespace vade::testing {

inline const Target phone{"R58M31ABCDE", Transport::adb, 3, "SM G973F", "device"};
inline const Target fastboot_phone{"R58M31ABCDE", Transport::fastboot, std::nullopt, "R58M31ABCDE", "bootloader"};
inline const std::string listed = "List of devices attached\nR58M31ABCDE device model:SM_G973F transport_id:3\n";
inline const std::string not_listed = "List of devices attached\n";
inline constexpr const char* adb_list = "adb devices -l";
inline constexpr const char* fastboot_list = "fastboot devices";
inline constexpr const char* shell = "adb -t 3 shell ";

// Scripted tools that raise the operation's flag, and answer the runner's
// cancel sentence, from the call whose key is `cancel_at` on.
class ScriptedPhone final : public OutsideTools {
public:
    using Answer = ScriptedTools::Answer;

    // Listed, and in user 0 unless the test scripts the user itself.
    explicit ScriptedPhone(bool in_user_zero = true) {
        tools.on(adb_list, listed).on(fastboot_list, "");
        if (in_user_zero) tools.on(std::string(shell) + "am get-current-user", "0\n");
    }

    bool available(ToolKind kind) const override { return tools.available(kind); }
    std::expected<ToolOutput, std::string> run(ToolKind kind, const std::vector<std::string>& args,
                                               std::uint32_t timeout) const override {
        auto answer = tools.run(kind, args, timeout);
        if (!cancel_at.empty() && tools.calls.back() == cancel_at) cancel.raise();
        if (cancel.raised()) return std::unexpected(std::string("Operação cancelada."));
        return answer;
    }

    // The calls made with `shell` (minus that prefix), in order.
    std::vector<std::string> shell_calls() const {
        std::vector<std::string> out;
        for (const auto& c : tools.calls)
            if (c.starts_with(shell)) out.push_back(c.substr(std::string_view(shell).size()));
        return out;
    }

    PhoneJob job() const { return PhoneJob{*this, cancel, cleanup, runtime_dir}; }

    ScriptedTools tools;
    ScriptedTools cleanup;   // the clean-up runs, under their own flag
    CancelFlag cancel;
    std::string cancel_at;
    std::filesystem::path runtime_dir;
};

} // namespace vade::testing
