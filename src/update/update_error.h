// The failure value of every update-library operation: a kind that callers
// may test, and a short English text without a final period that they show.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace vade::update {

struct UpdateError {
    enum class Kind {
        message,                // one of the library's fixed phrases
        io,                     // the system's error, with `io_kind`
        json,
        base64,
        signature,              // text "signature error"
        version,
        url,
        http,
        executable_unavailable, // text "verified executable is missing or inaccessible"
        stop_failed,            // text "candidate could not be confirmed stopped"
        startup_timeout,        // text "candidate startup timed out"; see `elapsed`
        stopped,                // text "update stopped": the process is ending
    };
    enum class IoKind { not_found, permission_denied, would_block, timed_out, interrupted, other };

    Kind kind = Kind::message;
    std::string text;
    IoKind io_kind = IoKind::other;        // only for Kind::io
    int os_error = 0;                      // the errno, only for Kind::io
    std::chrono::milliseconds elapsed{0};  // only for Kind::startup_timeout

    static UpdateError message(std::string text) { return {Kind::message, std::move(text)}; }
    static UpdateError json(std::string text) { return {Kind::json, std::move(text)}; }
    static UpdateError base64(std::string text) { return {Kind::base64, std::move(text)}; }
    static UpdateError version(std::string text) { return {Kind::version, std::move(text)}; }
    static UpdateError signature() { return {Kind::signature, "signature error"}; }
    static UpdateError stopped() { return {Kind::stopped, "update stopped"}; }
    static UpdateError executable_unavailable() {
        return {Kind::executable_unavailable, "verified executable is missing or inaccessible"};
    }
    // From an errno; `what` says which file or step.
    static UpdateError io(int os_error, const std::string& what);
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

// Passes a failed step's error on, whatever the step's value was.
template <class T>
std::unexpected<UpdateError> fail(UpdateResult<T>&& r) {
    return std::unexpected(std::move(r.error()));
}

} // namespace vade::update
