// Whether the release the update feed announces is installed, skipped or
// refused, given the journal and the release the installed launcher is.
// Pure: the update worker acts on the answer.
#pragma once

#include <optional>

#include "update/journal.h"
#include "update/release.h"
#include "update/update_error.h"

namespace vade::update {

inline constexpr char feed_precedes_installer_text[] = "feed release precedes or conflicts with installer";
inline constexpr char rollback_refused_text[] = "release rollback or equivocation refused";
inline constexpr char version_downgrade_text[] = "version downgrade refused";

struct FeedDecision {
    enum class Kind { install, skip, refuse } kind = Kind::skip;
    std::optional<UpdateError> failure; // refuse: why; the worker falls back
};

// In order: never before or beside the installer's release, never behind
// or beside (another release under) the last announced sequence, never a
// listed failure again, never a sequence or version below the current one.
FeedDecision decide_feed_release(const State& state, const Release& feed, const std::optional<Release>& installer);

} // namespace vade::update
