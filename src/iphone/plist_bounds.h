// What a property list will cost libplist, judged from its bytes before the
// parser sees them. libplist was not made for hostile input: its binary
// reader builds an object anew for every reference to it, and aborts the
// process when a dictionary's key is not a string; its XML reader recurses
// once per nesting level. So a firmware file's manifest and a phone's
// messages are walked here first, with our own code, and refused when they
// would expand past the caller's bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vade {

struct PlistBounds {
    // Nodes the parser would build: elements of the XML form, objects per
    // reference of the binary form.
    std::size_t nodes = 0;
    // Nesting of arrays and dictionaries; a binary reference cycle never
    // ends, so it always meets this bound.
    int depth = 0;
    // Bytes of strings, keys and data the binary parser copies per reference
    // (UTF-16 at the three bytes a unit may become as UTF-8).
    std::uint64_t payload = 0;
};

// A binary list's trailer and offset table, checked to lie inside the
// document; every object's offset is checked when it is looked up.
struct BinaryPlist {
    std::string_view b;
    std::uint64_t end = 0;   // where the trailer starts
    unsigned offset_size = 0, ref_size = 0;
    std::uint64_t objects = 0, top = 0, table = 0;

    std::optional<std::uint64_t> offset_of(std::uint64_t object) const;
    std::uint64_t ref(std::uint64_t at) const;
    // The kind of the object at `at`: the high four bits of its marker.
    unsigned kind_at(std::uint64_t at) const { return static_cast<unsigned char>(b[at]) >> 4; }
};

// Nothing when the bytes are no binary list whose trailer and table fit.
std::optional<BinaryPlist> binary_plist(std::string_view bytes);

// The length an object's marker at `at` gives (its low four bits, or the
// integer object after it when they are all set), and where the object's
// contents start.
struct ObjectLength {
    std::uint64_t length, contents;
};
std::optional<ObjectLength> object_length(const BinaryPlist& p, std::uint64_t at);

// The text a string object's bytes spell, decoded here and not by the
// parser: an ASCII string's bytes as they are, every one of them, and a
// UTF-16 string's units as UTF-8. Nothing when the object is no string, lies
// past the document or holds a surrogate that is not one of a pair in order.
// What the parser answers for the object must be this text: libplist stops
// an ASCII string at its first NUL and drops a lone surrogate without a
// word, so "iPhone12,1\0iPad8,1" or "iPh" U+DC00 "one12,1" would read as
// "iPhone12,1".
std::optional<std::string> written_string(const BinaryPlist& p, std::uint64_t at);

// What stopped a walk: one of the bounds, or a list the parser must not
// see (an object outside the document, a key that is no string or holds a
// NUL).
enum class PlistRefusal { nodes, depth, payload, form };

// Walks a binary list from its top object as the parser will, a shared
// object once per reference, with no recursion, and stops as soon as it
// passes a bound. Every dictionary key met must be a string object (ASCII
// or UTF-16) inside the document holding no NUL; a key's bytes are counted
// against the payload before they are looked at, so a long key named again
// and again costs no more than the bound. Nothing when the list is within
// its bounds.
std::optional<PlistRefusal> binary_expansion_refusal(const BinaryPlist& p, const PlistBounds& bounds);
inline bool binary_expansion_within_bounds(const BinaryPlist& p, const PlistBounds& bounds) {
    return !binary_expansion_refusal(p, bounds);
}

// Walks a list in the XML form as the parser will read it and stops as soon
// as it passes a bound: each element is a node, each open array or
// dictionary a level of nesting, and each element's text counts against the
// payload, once for its bytes and once more for every entity reference in
// it (the parser moves the rest of the text along for each one, so many
// references in a long text cost their product). Only the plain form that
// property-list writers make is accepted, so that what is counted here is
// what the parser sees: an optional XML declaration and document type
// declaration (without an internal subset), one plist element holding one
// value, elements of the property-list vocabulary without attributes, and
// text whose references are the predefined entities or characters other
// than NUL. Comments, CDATA sections, processing instructions past the
// declaration, other markup and NUL bytes are refused.
bool xml_expansion_within_bounds(std::string_view xml, const PlistBounds& bounds);

} // namespace vade
