// The plain values a record is saved and looked up with. They sit here, below
// the request decoder, so the store can take them without knowing how a
// request is read.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vade {

enum class RecordKind { uart, android, iphone, panic, repair, component, pin };

// A record as the page saves it.
struct RecordInput {
    RecordKind kind = RecordKind::uart;
    std::optional<std::string> id;
    std::string title;
    std::string target; // a description of the device, not a Target
    json data;

    bool operator==(const RecordInput&) const = default;
};

} // namespace vade
