#include "base/json.h"

#include <charconv>
#include <vector>

#include "base/utf8.h"

namespace vade {
namespace {

// Builds the tree like nlohmann's own DOM parser, but sees every key, so a
// repeated key or too deep a nesting stops the parse instead of being merged.
template <typename Json>
class StrictSax {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;
    using object_t = typename Json::object_t;

    StrictSax(Json& root, JsonLimits limits) : root_(root), limits_(limits) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json(Json::value_t::object)); }
    bool key(string_t& k) {
        // The object under construction already holds every earlier key, so
        // one look-up both finds a repeat and makes the member the value fills.
        auto [it, added] = stack_.back()->template get_ref<object_t&>().emplace(std::move(k), Json());
        if (!added && limits_.refuse_duplicates) return fail("duplicate key \"" + it->first + "\"");
        member_ = &it->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json(Json::value_t::array)); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_.empty()) {
            error_ = ex.what();
            // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the words.
            if (auto p = error_.find("] "); p != std::string::npos) error_.erase(0, p + 2);
        }
        (void)position;
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    bool put(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
        } else {
            *member_ = std::move(v);
        }
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth));
        Json* slot;
        if (stack_.empty()) {
            root_ = std::move(container);
            slot = &root_;
        } else {
            Json& parent = *stack_.back();
            if (parent.is_array()) {
                parent.push_back(std::move(container));
                slot = &parent.back();
            } else {
                *member_ = std::move(container);
                slot = member_;
            }
        }
        stack_.push_back(slot);
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    JsonLimits limits_;
    std::vector<Json*> stack_;
    Json* member_ = nullptr; // the member the last key made, until its value comes
    std::string error_;
};

template <typename Json>
std::expected<Json, std::string> parse_with(std::string_view text, JsonLimits limits) {
    Json root;
    StrictSax<Json> sax(root, limits);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

} // namespace

std::expected<json, std::string> parse_json(std::string_view text, JsonLimits limits) {
    return parse_with<json>(text, limits);
}

std::expected<ordered_json, std::string> parse_ordered_json(std::string_view text, JsonLimits limits) {
    return parse_with<ordered_json>(text, limits);
}

std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Well-formed UTF-8 with nothing the writer escapes (a control character,
// a quote, a backslash): dump_json copies such text byte for byte.
bool copied_as_is(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == '"' || c == '\\') return false;
    return valid_utf8(text);
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (copied_as_is(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes and replacements are rare: the one writer does them.
    out += dump_json(json(std::string(text)));
}

void append_json_integer(std::string& out, std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace vade
