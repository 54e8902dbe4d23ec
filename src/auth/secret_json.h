// JSON text that carries secrets: written by hand into wiped storage, and
// parsed trees whose strings are zeroed before they are released.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/secret_string.h"

namespace vade {

// Appends the text as a JSON string value (quotes included).
void append_json_string(SecretString& out, std::string_view text);

// Zeros every string (keys too) of a parsed tree, then empties it.
void wipe_json(json& value) noexcept;

// A parsed reply whose strings are zeroed when it goes out of scope.
class WipedJson {
public:
    WipedJson() = default;
    explicit WipedJson(json v) : value_(std::move(v)) {}
    WipedJson(WipedJson&& o) noexcept : value_(std::move(o.value_)) {}
    WipedJson& operator=(WipedJson&& o) noexcept {
        if (this != &o) {
            wipe_json(value_);
            value_ = std::move(o.value_);
        }
        return *this;
    }
    ~WipedJson() { wipe_json(value_); }
    const json& get() const { return value_; }

private:
    json value_;
};

} // namespace vade
