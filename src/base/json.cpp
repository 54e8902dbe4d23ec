#include "base/json.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/hex.h"
#include "base/utf8.h"

namespace vade {
namespace {

// A recursive-descent reader over the bytes in place. It accepts exactly what
// nlohmann's strict parser accepts (a leading UTF-8 byte order mark, RFC 8259
// values, well-formed UTF-8, paired surrogate escapes, finite numbers), but it
// scans contiguous memory instead of going through the library's per-byte
// lexer, builds each value in the slot it belongs to, and checks a repeated
// key against the object being built. Recursion is bounded by max_depth.
template <typename Json>
class StrictReader {
public:
    using string_t = typename Json::string_t;
    using object_t = typename Json::object_t;
    using array_t = typename Json::array_t;

    StrictReader(std::string_view text, JsonLimits limits)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    bool read(Json& root) {
        if (end_ - p_ >= 3 && p_[0] == '\xEF' && p_[1] == '\xBB' && p_[2] == '\xBF') p_ += 3;
        skip_space();
        if (!value(root, 0)) return false;
        skip_space();
        // The library takes a NUL byte where a token would start as the end
        // of the input; what follows it has always been ignored, and stays so.
        if (p_ != end_ && *p_ != '\0') return fail("unexpected text after the value");
        return true;
    }

    std::string take_error() { return std::move(error_); }

private:
    bool fail(std::string_view why) {
        if (error_.empty()) {
            error_ = why;
            error_ += " at byte ";
            error_ += std::to_string(p_ - begin_);
        }
        return false;
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return fail("invalid literal");
        p_ += word.size();
        return true;
    }

    bool value(Json& slot, std::size_t depth) {
        if (p_ == end_) return fail("unexpected end of input");
        switch (*p_) {
        case '{': return object(slot, depth);
        case '[': return array(slot, depth);
        case '"': {
            string_t s;
            if (!string(s)) return false;
            slot = std::move(s);
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            slot = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            slot = false;
            return true;
        case 'n':
            if (!literal("null")) return false;
            slot = nullptr;
            return true;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(slot);
            return fail("unexpected character");
        }
    }

    bool object(Json& slot, std::size_t depth) {
        if (depth >= limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth));
        ++p_;
        slot = Json(Json::value_t::object);
        auto& members = slot.template get_ref<object_t&>();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        string_t key;
        for (;;) {
            if (p_ == end_ || *p_ != '"') return fail(p_ == end_ ? "unexpected end of input" : "expected a key");
            key.clear();
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return fail("expected ':'");
            ++p_;
            skip_space();
            // The object under construction already holds every earlier key,
            // so one look-up both finds a repeat and makes the member to fill.
            auto [it, added] = members.emplace(std::move(key), Json());
            if (!added && limits_.refuse_duplicates) {
                error_ = "duplicate key \"" + it->first + "\"";
                return false;
            }
            if (!value(it->second, depth + 1)) return false;
            skip_space();
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return fail("expected ',' or '}'");
            ++p_;
            skip_space();
        }
    }

    bool array(Json& slot, std::size_t depth) {
        if (depth >= limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth));
        ++p_;
        slot = Json(Json::value_t::array);
        auto& elements = slot.template get_ref<array_t&>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            elements.emplace_back();
            if (!value(elements.back(), depth + 1)) return false;
            skip_space();
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return fail("expected ',' or ']'");
            ++p_;
            skip_space();
        }
    }

    // Four hex digits after "\\u"; p_ is on the 'u'.
    bool hex4(char32_t& out) {
        if (end_ - p_ < 5) return fail("incomplete \\u escape");
        char32_t v = 0;
        for (int i = 1; i <= 4; ++i) {
            int d = hex_digit_value(p_[i]);
            if (d < 0) return fail("invalid \\u escape");
            v = (v << 4) | static_cast<char32_t>(d);
        }
        p_ += 5;
        out = v;
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes starting at p_
    // (Unicode's table of well-formed byte sequences); p_ moves past it.
    bool utf8_sequence() {
        const auto step = next_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!step.value) return fail("invalid UTF-8 in string");
        p_ += step.next;
        return true;
    }

    // A string; p_ is on its opening quote.
    bool string(string_t& out) {
        ++p_;
        for (;;) {
            // Plain bytes are copied in runs.
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++p_;
                } else if (!utf8_sequence()) {
                    return false;
                }
            }
            out.append(run, p_);
            if (p_ == end_) return fail("unexpected end of input in string");
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return fail("control character in string");
            if (++p_ == end_) return fail("unexpected end of input in string");
            switch (*p_) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t c1;
                if (!hex4(c1)) return false;
                if (c1 >= 0xDC00 && c1 <= 0xDFFF) return fail("unpaired surrogate escape");
                if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                    char32_t c2;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("unpaired surrogate escape");
                    ++p_;
                    if (!hex4(c2)) return false;
                    if (c2 < 0xDC00 || c2 > 0xDFFF) return fail("unpaired surrogate escape");
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                append_utf8(out, c1);
                continue; // hex4 moved past the digits
            }
            default: return fail("invalid escape");
            }
            ++p_;
        }
    }

    bool number(Json& slot) {
        const char* start = p_;
        const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (!digit()) return fail("invalid number");
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digit()) return fail("invalid number");
            while (digit()) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return fail("invalid number");
            while (digit()) ++p_;
        }
        if (integral) {
            // Too large an integer becomes a float, as the library does.
            if (negative) {
                std::int64_t v;
                if (auto r = std::from_chars(start, p_, v); r.ec == std::errc{} && r.ptr == p_) {
                    slot = static_cast<typename Json::number_integer_t>(v);
                    return true;
                }
            } else {
                std::uint64_t v;
                if (auto r = std::from_chars(start, p_, v); r.ec == std::errc{} && r.ptr == p_) {
                    slot = static_cast<typename Json::number_unsigned_t>(v);
                    return true;
                }
            }
        }
        double d;
        if (auto r = std::from_chars(start, p_, d); r.ec == std::errc{} && r.ptr == p_) {
            slot = d;
            return true;
        }
        // Out of range (an underflow towards zero, or beyond the largest
        // double): the library's own reading decides, which keeps the rare
        // underflow and refuses what would be infinite.
        auto edge = Json::parse(start, p_, nullptr, false);
        if (edge.is_discarded()) {
            p_ = start;
            return fail("number out of range");
        }
        slot = std::move(edge);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    JsonLimits limits_;
    std::string error_;
};

template <typename Json>
std::expected<Json, std::string> parse_with(std::string_view text, JsonLimits limits) {
    Json root;
    StrictReader<Json> reader(text, limits);
    bool ok = false;
    try {
        ok = reader.read(root);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) return std::unexpected(reader.take_error());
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
    unsigned char high = 0;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\') return false;
        high |= c;
    }
    // Plain ASCII, most of what is written, is UTF-8 as it stands.
    return high < 0x80 || valid_utf8(text);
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

std::optional<std::string> string_member(const json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace vade
