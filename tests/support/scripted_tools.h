// An in-process stand-in for the outside tools: answers by the call's key
// (the tool's name and its arguments joined by spaces; a key ending in "*"
// answers the calls it begins), in sequence when a key is scripted more than
// once, and logs every call.
#pragma once

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/outside_tools.h"

namespace vade::testing {

inline std::string tool_key_name(ToolKind kind) {
    static const char* names[] = {"adb", "fastboot", "idevice_id", "ideviceinfo", "idevicepair", "afcclient",
                                  "idevicecrashreport", "idevicediagnostics", "idevicesyslog",
                                  "ideviceenterrecovery", "idevicerestore", "irecovery"};
    return names[static_cast<int>(kind)];
}

class ScriptedTools final : public OutsideTools {
public:
    using Answer = std::expected<ToolOutput, std::string>;

    // Tools not named here are not found.
    explicit ScriptedTools(std::set<ToolKind> found = {ToolKind::adb, ToolKind::fastboot, ToolKind::idevice_id,
                                                       ToolKind::irecovery})
        : found_(std::move(found)) {}

    // The next call with this key answers `answer`; the last one scripted
    // answers every later call.
    ScriptedTools& on(const std::string& key, Answer answer) {
        answers_[key].push_back(std::move(answer));
        return *this;
    }
    ScriptedTools& on(const std::string& key, std::string out, int code = 0, std::string err = "") {
        return on(key, Answer(ToolOutput{code, std::move(out), std::move(err)}));
    }

    // Forgets what was scripted for this key, then scripts `answer`.
    ScriptedTools& replace(const std::string& key, Answer answer) {
        answers_.erase(key);
        return on(key, std::move(answer));
    }

    bool available(ToolKind kind) const override { return found_.contains(kind); }

    Answer run(ToolKind kind, const std::vector<std::string>& args, std::uint32_t timeout_seconds) const override {
        std::string key = tool_key_name(kind);
        for (const auto& a : args) key += " " + a;
        calls.push_back(key);
        argvs.push_back(args);
        timeouts.push_back(timeout_seconds);
        return answer(key);
    }

    // A found tool lies at "/scripted/<name>".
    std::optional<std::filesystem::path> locate(ToolKind kind) const override {
        if (!found_.contains(kind)) return std::nullopt;
        return std::filesystem::path("/scripted") / tool_key_name(kind);
    }

    // Answered like a tool under the key "program" and the arguments; the
    // path run is kept in `programs`.
    Answer run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::uint32_t timeout_seconds) const override {
        programs.push_back(program);
        std::string key = "program";
        for (const auto& a : args) key += " " + a;
        calls.push_back(key);
        argvs.push_back(args);
        timeouts.push_back(timeout_seconds);
        return answer(key);
    }

    mutable std::vector<std::string> calls;
    mutable std::vector<std::vector<std::string>> argvs;   // the arguments as given, boundaries kept
    mutable std::vector<std::filesystem::path> programs;
    mutable std::vector<std::uint32_t> timeouts;

private:
    // The key itself, else a scripted key ending in '*' that it starts with.
    Answer answer(const std::string& key) const {
        auto it = answers_.find(key);
        // A key ending in "*" answers every call it begins; the longest such wins.
        if (it == answers_.end())
            for (auto p = answers_.begin(); p != answers_.end(); ++p)
                if (p->first.ends_with('*') && key.starts_with(std::string_view(p->first).substr(0, p->first.size() - 1)) &&
                    (it == answers_.end() || p->first.size() > it->first.size()))
                    it = p;
        if (it == answers_.end()) return ToolOutput{99, "", "no answer for: " + key};
        Answer a = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return a;
    }

    std::set<ToolKind> found_;
    mutable std::map<std::string, std::deque<Answer>> answers_;
};

} // namespace vade::testing
