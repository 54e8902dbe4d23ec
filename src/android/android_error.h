// The upper-case failure codes of the two Android commands; the device list
// parser fails with two of them.
#pragma once

#include <string_view>

namespace vade {

enum class AndroidErrorCode {
    TOOL_MISSING,
    TOOL_FAILED,
    TIMEOUT,
    OUTPUT_LIMIT,
    INVALID_RESPONSE,
    INVALID_TARGET,
    UNAUTHORIZED,
    OFFLINE,
    DEVICE_CHANGED,
    BUSY,
    SESSION_REQUIRED,
};

// The code as the page receives it ("TOOL_MISSING" ...).
std::string_view android_error_name(AndroidErrorCode code);

} // namespace vade
