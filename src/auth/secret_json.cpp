/*
 * Writes JSON strings that carry secrets straight into a SecretString, and zeros parsed JSON trees
 * in place before they are released.
 */
#include "auth/secret_json.h"

#include "base/hex.h"

namespace vade {

void append_json_string(SecretString& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            char esc[6] = {'\\', 'u', '0', '0', hex_digits[u >> 4], hex_digits[u & 15]};
            out.append(std::string_view(esc, 6));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void wipe_json(json& value) noexcept {
    if (value.is_string()) {
        wipe_string(value.get_ref<std::string&>());
    } else if (value.is_object()) {
        // Keys are const inside the map; take the tree apart to reach them.
        auto& obj = value.get_ref<json::object_t&>();
        while (!obj.empty()) {
            // Each pass removes one entry, whose extracted key can be written.
            auto node = obj.extract(obj.begin());
            wipe_string(node.key());
            wipe_json(node.mapped());
        }
    } else if (value.is_array()) {
        for (auto& v : value) wipe_json(v);
    }
    // The wiped tree is left as null rather than keeping its old shape.
    value = nullptr;
}

} // namespace vade
