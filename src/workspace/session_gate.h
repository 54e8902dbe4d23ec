// The sign-in check every gated workbench operation passes. The sign-in
// subsystem supplies the real one; tests script it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/analysis_client.h"

namespace vade {

// The workbench's answer while the sign-in is not there or could not start.
inline constexpr std::string_view workbench_account_unavailable = "Conta Zuriz indisponível.";

enum class SessionStatus { signed_out, pending, ready, reconnecting, error };

struct SessionSnapshot {
    SessionStatus status = SessionStatus::signed_out;
    std::optional<std::string> user_id;
};

class SessionGate {
public:
    virtual ~SessionGate() = default;
    // False when the sign-in state could not start (its start-up error).
    virtual bool available() const = 0;
    // May refresh the session or re-read the profile before answering; never fails
    // otherwise: every trouble shows in the snapshot.
    virtual SessionSnapshot ensure_session(bool force) = 0;
    // The remote analysis client's way to this sign-in and to its service;
    // null where the gate offers none (analysis then finds no session).
    virtual AnalysisAccess* analysis() { return nullptr; }
};

} // namespace vade
