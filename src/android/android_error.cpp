/*
 * Maps each Android failure code to the upper-case name the page receives.
 */
#include "android/android_error.h"

namespace vade {

std::string_view android_error_name(AndroidErrorCode code) {
    switch (code) {
    case AndroidErrorCode::TOOL_MISSING: return "TOOL_MISSING";
    case AndroidErrorCode::TOOL_FAILED: return "TOOL_FAILED";
    case AndroidErrorCode::TIMEOUT: return "TIMEOUT";
    case AndroidErrorCode::OUTPUT_LIMIT: return "OUTPUT_LIMIT";
    case AndroidErrorCode::INVALID_RESPONSE: return "INVALID_RESPONSE";
    case AndroidErrorCode::INVALID_TARGET: return "INVALID_TARGET";
    case AndroidErrorCode::UNAUTHORIZED: return "UNAUTHORIZED";
    case AndroidErrorCode::OFFLINE: return "OFFLINE";
    case AndroidErrorCode::DEVICE_CHANGED: return "DEVICE_CHANGED";
    case AndroidErrorCode::BUSY: return "BUSY";
    case AndroidErrorCode::SESSION_REQUIRED: return "SESSION_REQUIRED";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // gets an empty name.
    return "";
}

} // namespace vade
