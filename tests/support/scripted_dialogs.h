// Test doubles for the native dialogs and the opener: answers come from a
// queue the test fills, and every dialog shown is recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <variant>

#include "platform/dialogs.h"

namespace vade::testing {

// Answers are taken first in, first out by ask and every picker alike, in call order. An answer
// whose type the caller does not accept is still used up, and the call returns its default
// instead.
class ScriptedDialogs final : public Dialogs {
public:
    using Answer = std::variant<bool, std::string /*failure*/, std::optional<std::filesystem::path>,
                                std::vector<std::filesystem::path>>;

    void push(Answer a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
    }

    std::vector<MessageDialog> asked() const {
        std::lock_guard lock(mu_);
        return asked_;
    }
    // Runs while a picker is shown (outside the double's lock), so a test can hold it open.
    std::function<void()> on_pick;

    std::vector<FileDialog> pickers() const {
        std::lock_guard lock(mu_);
        return pickers_;
    }

    std::expected<bool, std::string> ask(const MessageDialog& d) override {
        std::lock_guard lock(mu_);
        asked_.push_back(d);
        auto a = next();
        // For example, push(std::string("denied")) makes the next ask return unexpected("denied").
        if (auto* s = std::get_if<std::string>(&a)) return std::unexpected(*s);
        if (auto* b = std::get_if<bool>(&a)) return *b;
        // This is also what an empty queue gives, since next() then returns an empty optional
        // path.
        return false;   // an unscripted dialog is closed without an answer
    }
    std::expected<std::optional<std::filesystem::path>, std::string> pick_folder(const FileDialog& d) override {
        return pick_one(d);
    }
    std::expected<std::optional<std::filesystem::path>, std::string> pick_file(const FileDialog& d) override {
        return pick_one(d);
    }
    std::expected<std::optional<std::filesystem::path>, std::string> pick_save_file(const FileDialog& d) override {
        return pick_one(d);
    }
    std::expected<std::vector<std::filesystem::path>, std::string> pick_files(const FileDialog& d) override {
        std::lock_guard lock(mu_);
        pickers_.push_back(d);
        auto a = next();
        if (auto* s = std::get_if<std::string>(&a)) return std::unexpected(*s);
        // A queued single path is not accepted here: it is consumed and an empty list is returned.
        if (auto* v = std::get_if<std::vector<std::filesystem::path>>(&a)) return *v;
        return std::vector<std::filesystem::path>{};
    }

private:
    Answer next() {
        // An empty optional reads as a cancelled picker for pick_one and falls to the default in
        // ask and pick_files.
        if (answers_.empty()) return std::optional<std::filesystem::path>{};
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }
    std::expected<std::optional<std::filesystem::path>, std::string> pick_one(const FileDialog& d) {
        // The hook runs before mu_ is taken, so it may call push, asked or pickers without
        // deadlocking on the non-recursive mutex. This picker is recorded only after the hook
        // returns. pick_files never runs the hook.
        if (on_pick) on_pick();
        std::lock_guard lock(mu_);
        pickers_.push_back(d);
        auto a = next();
        if (auto* s = std::get_if<std::string>(&a)) return std::unexpected(*s);
        if (auto* p = std::get_if<std::optional<std::filesystem::path>>(&a)) return *p;
        return std::optional<std::filesystem::path>{};
    }

    mutable std::mutex mu_;
    std::deque<Answer> answers_;
    std::vector<MessageDialog> asked_;
    std::vector<FileDialog> pickers_;
};

class RecordingOpener final : public Opener {
public:
    std::expected<void, std::string> open(const std::string& target) override {
        std::lock_guard lock(mu_);
        opened_.push_back(target);
        // The target is recorded even when the call then fails.
        if (!failure_.empty()) return std::unexpected(failure_);
        return {};
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mu_);
        return opened_;
    }
    // A non-empty reason makes every later open fail with it; an empty string restores success.
    void fail_with(std::string why) { failure_ = std::move(why); }

private:
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
    std::string failure_;
};

} // namespace vade::testing
