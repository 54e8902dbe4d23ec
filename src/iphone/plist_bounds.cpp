/*
 * Measures property lists before libplist parses them. A binary list's 32-byte trailer is read and
 * bounded first. Its objects are then walked from the top, one visit per reference, on an explicit
 * stack of frames, adding up nodes, container nesting and copied bytes until a bound is passed. An
 * XML list is scanned once from its start, accepting only a plain subset of markup and adding up
 * elements, open containers and text weighted by its references. String objects are decoded here
 * as well, so a caller can compare exactly the bytes that were written.
 */
#include "iphone/plist_bounds.h"

#include <vector>

#include "base/utf8.h"

namespace vade {
namespace {

// Reads `width` bytes at `at` as a big-endian unsigned number, with no range check of its own;
// bytes 0x01 0x02 with width 2 give 258. Callers keep the width within 1 to 8 and the bytes inside
// the document.
std::uint64_t be(std::string_view b, std::uint64_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The kinds whose marker carries a length: data, the two string forms, arrays, sets and
// dictionaries.
constexpr unsigned kind_data = 0x4, kind_ascii = 0x5, kind_utf16 = 0x6, kind_array = 0xA, kind_set = 0xC,
                   kind_dict = 0xD;

constexpr auto npos = std::string_view::npos;

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first place from `from` where `ends` holds, passing over double-quoted
// text as the parser does inside declarations and tags; npos when there is
// none or a quote is left open.
template <class Ends>
std::size_t outside_quotes(std::string_view x, std::size_t from, Ends ends) {
    // On a quote, j jumps to the closing quote and the loop's ++j steps past it, so nothing inside
    // quotes can end the search.
    for (std::size_t j = from; j < x.size(); ++j) {
        if (ends(j)) return j;
        if (x[j] == '"') {
            j = x.find('"', j + 1);
            if (j == npos) return npos;
        }
    }
    return npos;
}

// The length of the reference that starts at `at` ('&' to ';'), or 0 when it
// is none that the parser reads as one character.
std::size_t reference_length(std::string_view text, std::size_t at) {
    // A ';' further away than ten characters from the '&' cannot close any accepted reference.
    constexpr std::size_t longest = 10;   // "&#x10FFFF;"
    const std::size_t semi = text.substr(at, longest).find(';');
    if (semi == npos) return 0;
    // text[at] is the '&' the caller found, so semi is at least 1 and the name lies between '&'
    // and ';'.
    const std::string_view name = text.substr(at + 1, semi - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return semi + 1;
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return 0;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Checking after every digit keeps the value within 32 bits; "&#65;" gives 65 and a length
        // of 5, "&#x110000;" is refused.
        if (value > 0x10FFFF) return 0;
    }
    // "&#0;" is refused, just as a raw NUL is refused for the whole document.
    return value == 0 ? 0 : semi + 1;
}

// Tags must match exactly, so a tag with attributes such as "string a=1" is not one of these.
bool plist_element(std::string_view name) {
    for (std::string_view known :
         {"dict", "array", "key", "string", "data", "date", "integer", "real", "true", "false"})
        if (name == known) return true;
    return false;
}

} // namespace

std::optional<std::uint64_t> BinaryPlist::offset_of(std::uint64_t object) const {
    // binary_plist already bounded the whole table, so reading any entry below `objects` stays
    // before the trailer; an offset at or past the trailer is refused so its marker byte can be
    // read.
    if (object >= objects) return std::nullopt;
    const std::uint64_t at = be(b, table + object * offset_size, offset_size);
    if (at >= end) return std::nullopt;
    return at;
}

// No bounds check here: the walk reads only references whose span it has checked against `end`.
std::uint64_t BinaryPlist::ref(std::uint64_t at) const { return be(b, at, ref_size); }

std::optional<BinaryPlist> binary_plist(std::string_view b) {
    constexpr std::uint64_t trailer = 32;
    // Eight header bytes are needed besides the trailer; only the "bplist" magic is checked, not
    // the two bytes after it.
    if (b.size() < 8 + trailer || b.substr(0, 6) != "bplist") return std::nullopt;
    BinaryPlist p{b, b.size() - trailer};
    // The trailer gives the offset and reference widths at bytes 6 and 7, then the object count,
    // the top object and the table's start as 8-byte big-endian numbers.
    p.offset_size = static_cast<unsigned char>(b[p.end + 6]);
    p.ref_size = static_cast<unsigned char>(b[p.end + 7]);
    p.objects = be(b, p.end + 8, 8);
    p.top = be(b, p.end + 16, 8);
    p.table = be(b, p.end + 24, 8);
    if (p.offset_size < 1 || p.offset_size > 8 || p.ref_size < 1 || p.ref_size > 8) return std::nullopt;
    // Each object needs at least one byte, so more objects than bytes is refused; dividing avoids
    // overflowing objects * offset_size. With end 100, table 90 and offset_size 2, at most 5
    // objects fit.
    if (p.objects == 0 || p.objects > b.size() || p.top >= p.objects || p.table > p.end ||
        (p.end - p.table) / p.offset_size < p.objects)
        return std::nullopt;
    return p;
}

std::optional<ObjectLength> object_length(const BinaryPlist& p, std::uint64_t at) {
    // A low nibble of 0xF means the length follows as an integer object: marker 0x12 gives a width
    // of 1 << 2 = 4 bytes. A width over 8 is refused, as is any marker not of kind 1.
    std::uint64_t length = static_cast<unsigned char>(p.b[at++]) & 0xF;
    if (length == 0xF) {
        if (at >= p.end) return std::nullopt;
        const unsigned char int_marker = static_cast<unsigned char>(p.b[at++]);
        const unsigned width = 1u << (int_marker & 0xF);
        if ((int_marker >> 4) != 0x1 || width > 8 || p.end - at < width) return std::nullopt;
        length = be(p.b, at, width);
        at += width;
    }
    return ObjectLength{length, at};
}

std::optional<std::string> written_string(const BinaryPlist& p, std::uint64_t at) {
    const unsigned kind = p.kind_at(at);
    if (kind != kind_ascii && kind != kind_utf16) return std::nullopt;
    auto length = object_length(p, at);
    const unsigned unit = kind == kind_utf16 ? 2 : 1;
    // contents never passes `end`, and dividing avoids overflowing length * unit.
    if (!length || (p.end - length->contents) / unit < length->length) return std::nullopt;
    // Every byte is kept, NULs included, so a comparison sees exactly what was written.
    if (kind == kind_ascii) return std::string(p.b.substr(length->contents, length->length));
    auto unit_at = [&](std::uint64_t k) { return static_cast<char32_t>(be(p.b, length->contents + 2 * k, 2)); };
    std::string text;
    text.reserve(length->length);
    for (std::uint64_t i = 0; i < length->length; ++i) {
        char32_t c = unit_at(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        // A high surrogate must be followed by a low one: 0xD83D then 0xDE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == length->length) return std::nullopt;
            const char32_t trail = unit_at(++i);
            if (trail < 0xDC00 || trail > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (trail - 0xDC00);
        }
        append_utf8(text, c);
    }
    return text;
}

std::optional<PlistRefusal> binary_expansion_refusal(const BinaryPlist& p, const PlistBounds& bounds) {
    struct Frame {
        // refs_at is where the next reference lies, left how many references remain and keys_left
        // how many of those are keys, since a dictionary stores all its keys before its values.
        std::uint64_t refs_at, left, keys_left;
        int depth;   // of the objects the references name
    };
    std::vector<Frame> stack;
    stack.reserve(static_cast<std::size_t>(bounds.depth) + 1);
    std::size_t nodes = 0;
    std::uint64_t payload = 0;
    auto visit = [&](std::uint64_t object, int depth, bool key) -> std::optional<PlistRefusal> {
        // Nodes are counted per reference, so an object named three times counts three times, as
        // the parser builds it three times.
        if (++nodes > bounds.nodes) return PlistRefusal::nodes;
        auto at = p.offset_of(object);
        if (!at) return PlistRefusal::form;
        const unsigned kind = p.kind_at(*at);
        if (key && kind != kind_ascii && kind != kind_utf16) return PlistRefusal::form;
        // Any other kind is counted as a node but has no length or children to follow.
        if (kind != kind_data && kind != kind_ascii && kind != kind_utf16 && kind != kind_array && kind != kind_set &&
            kind != kind_dict)
            return std::nullopt;
        auto length = object_length(p, *at);
        if (!length) return PlistRefusal::form;
        // A length over the payload bound is refused before anything is multiplied by it, for
        // containers as well as strings.
        if (length->length > bounds.payload) return PlistRefusal::payload;
        if (kind == kind_data || kind == kind_ascii || kind == kind_utf16) {
            const unsigned unit = kind == kind_utf16 ? 2 : 1;
            if ((p.end - length->contents) / unit < length->length) return PlistRefusal::form;
            // A UTF-16 unit counts as three bytes: a 10-unit key adds 30.
            payload += length->length * (kind == kind_utf16 ? 3 : 1);
            if (payload > bounds.payload) return PlistRefusal::payload;
            if (key) {
                // libplist asserts on a key holding a NUL.
                const std::string_view bytes = p.b.substr(length->contents, length->length * unit);
                if (unit == 1 && bytes.find('\0') != std::string_view::npos) return PlistRefusal::form;
                // In UTF-16 a NUL is a zero unit, two zero bytes at an even offset.
                for (std::size_t i = 0; unit == 2 && i < bytes.size(); i += 2)
                    if (bytes[i] == 0 && bytes[i + 1] == 0) return PlistRefusal::form;
            }
            return std::nullopt;
        }
        // A dictionary of n entries holds n key references then n value references, so 2n in all,
        // of which the first n are keys.
        const std::uint64_t refs = length->length * (kind == kind_dict ? 2 : 1);
        // Only containers are checked: with a depth of 2, a top dictionary (1) may hold an array
        // (2) holding strings, but an array in that array (3) is refused. A cycle keeps going
        // deeper until it meets this.
        if (depth > bounds.depth) return PlistRefusal::depth;
        // All of the container's references, ref_size bytes each, must end before the trailer.
        if ((p.end - length->contents) / p.ref_size < refs) return PlistRefusal::form;
        stack.push_back({length->contents, refs, kind == kind_dict ? length->length : 0, depth + 1});
        return std::nullopt;
    };
    if (auto refusal = visit(p.top, 1, false)) return refusal;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.left == 0) {
            stack.pop_back();
            continue;
        }
        // The child, its depth and whether it is a key are taken and the frame advanced before the
        // visit, so the walk goes depth first and stops at the first bound passed.
        const std::uint64_t child = p.ref(f.refs_at);
        const int depth = f.depth;
        const bool key = f.keys_left > 0;
        if (key) --f.keys_left;
        f.refs_at += p.ref_size;
        --f.left;
        if (auto refusal = visit(child, depth, key)) return refusal;   // may grow the stack: `f` is not used after
    }
    return std::nullopt;
}

bool xml_expansion_within_bounds(std::string_view x, const PlistBounds& bounds) {
    // NUL is refused up front, so no later step needs to handle it.
    if (x.find('\0') != npos) return false;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < x.size() && xml_space(x[i])) ++i;
    };
    auto at = [&](std::string_view s) { return x.substr(i).starts_with(s); };

    skip_space();
    if (at("<?xml")) {
        const std::size_t end = outside_quotes(x, i + 5, [&](std::size_t j) { return x.substr(j, 2) == "?>"; });
        if (end == npos) return false;
        i = end + 2;
        skip_space();
    }
    if (at("<!DOCTYPE")) {
        // Stopping at '[' as well makes an internal subset fail, since only '>' may end the
        // declaration.
        const std::size_t end = outside_quotes(x, i + 9, [&](std::size_t j) { return x[j] == '>' || x[j] == '['; });
        if (end == npos || x[end] != '>') return false;
        i = end + 1;
        skip_space();
    }
    if (!at("<plist")) return false;
    i += 6;
    if (at(">")) {
        ++i;
    } else {
        // After "<plist" must come '>' or white space before attributes, so "<plistx>" is refused;
        // x[i] is white space, so end - 1 is never before i.
        if (i >= x.size() || !xml_space(x[i])) return false;
        const std::size_t end = outside_quotes(x, i, [&](std::size_t j) { return x[j] == '>' || x[j] == '<'; });
        if (end == npos || x[end] != '>' || x[end - 1] == '/') return false;
        i = end + 1;
    }

    std::vector<std::string_view> open;   // the arrays and dictionaries not yet closed
    std::size_t nodes = 0;
    std::uint64_t payload = 0;
    // Whether the plist element has received its one value yet.
    bool value = false;
    for (;;) {
        skip_space();
        // Only white space may lie between tags, so stray text, and any markup that is no
        // vocabulary element, fails.
        if (!at("<")) return false;
        // The tag ends at the first '>' with no quote handling, as these elements carry no
        // attributes.
        const std::size_t close = x.find('>', i);
        if (close == npos) return false;
        std::string_view tag = x.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.starts_with('/')) {
            tag.remove_prefix(1);
            if (open.empty()) {
                // The parser reads no further than the end of the plist element.
                if (tag != "plist" || !value) return false;
                skip_space();
                // Only white space may follow: "<plist><dict/></plist>\n" is accepted.
                return i == x.size();
            }
            if (tag != open.back()) return false;
            open.pop_back();
            continue;
        }
        if (open.empty() && value) return false;   // a second value
        // A self-closing element such as "<dict/>" counts as a node but opens nothing.
        const bool empty = tag.ends_with('/');
        if (empty) tag.remove_suffix(1);
        if (!plist_element(tag) || ++nodes > bounds.nodes) return false;
        value = true;
        if (empty) continue;
        if (tag == "dict" || tag == "array") {
            // With a depth of 2, a third array or dictionary nested inside the first two is
            // refused.
            if (open.size() >= static_cast<std::size_t>(bounds.depth)) return false;
            open.push_back(tag);
            continue;
        }
        // A leaf element's text must be followed directly by its own closing tag, so it cannot
        // hold other elements.
        const std::size_t text_end = x.find('<', i);
        if (text_end == npos || x.substr(text_end, 2) != "</" || x.substr(text_end + 2, tag.size()) != tag ||
            x.substr(text_end + 2 + tag.size(), 1) != ">")
            return false;
        const std::string_view text = x.substr(i, text_end - i);
        std::uint64_t references = 0;
        for (std::size_t a = text.find('&'); a != npos; a = text.find('&', a)) {
            const std::size_t length = reference_length(text, a);
            if (length == 0) return false;
            ++references;
            a += length;
        }
        // "<string>a&amp;b</string>" has 7 bytes of text and one reference, adding 7 * 2 = 14.
        payload += text.size() * (1 + references);
        if (payload > bounds.payload) return false;
        // Skips the text and "</", the name and ">", which is tag.size() + 3 bytes.
        i = text_end + tag.size() + 3;
    }
}

} // namespace vade
