// One adb phone (serial R58M31ABCDE, transport id 3) behind scripted tools,
// for the Android task tests: the listings that find it, the user it is in,
// and a hook that cancels the operation when a chosen call starts.
#pragma once

#include <filesystem>
#include <fstream>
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
class ScriptedPhone : public OutsideTools {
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
    std::optional<std::filesystem::path> locate(ToolKind kind) const override { return tools.locate(kind); }
    std::expected<ToolOutput, std::string> run_program(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::uint32_t timeout) const override {
        return tools.run_program(program, args, timeout);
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

// Scripts `tools` with the entries of a fake-tool fixture table (call,
// stdout, stderr, stdout-fill, exit; see tests/fakes/README.md), so a
// recorded phone answers in-process too.
inline void load_table(ScriptedTools& tools, const std::filesystem::path& table) {
    auto unescape = [](std::string_view v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] != '\\' || i + 1 == v.size()) {
                out += v[i];
                continue;
            }
            char c = v[++i];
            if (c == 'x' && i + 2 < v.size()) {
                out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
            }
        }
        return out;
    };
    std::ifstream in(table);
    std::string key;
    ToolOutput out;
    auto flush = [&] {
        if (!key.empty()) tools.on(key, out);
        key.clear();
        out = ToolOutput{};
    };
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        const std::string field = line.substr(0, colon), value = line.substr(colon + 2);
        if (field == "call") flush(), key = value;
        else if (field == "stdout") out.stdout += unescape(value);
        else if (field == "stderr") out.stderr += unescape(value);
        else if (field == "stdout-fill") out.stdout += std::string(std::stoul(value), 'x');
        else if (field == "exit") out.code = std::stoi(value);
    }
    flush();
}

} // namespace vade::testing
