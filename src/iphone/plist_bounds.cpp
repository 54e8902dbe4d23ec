#include "iphone/plist_bounds.h"

#include <vector>

namespace vade {
namespace {

std::uint64_t be(std::string_view b, std::uint64_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

constexpr unsigned kind_data = 0x4, kind_ascii = 0x5, kind_utf16 = 0x6, kind_array = 0xA, kind_set = 0xC,
                   kind_dict = 0xD;

} // namespace

std::optional<std::uint64_t> BinaryPlist::offset_of(std::uint64_t object) const {
    if (object >= objects) return std::nullopt;
    const std::uint64_t at = be(b, table + object * offset_size, offset_size);
    if (at >= end) return std::nullopt;
    return at;
}

std::uint64_t BinaryPlist::ref(std::uint64_t at) const { return be(b, at, ref_size); }

std::optional<BinaryPlist> binary_plist(std::string_view b) {
    constexpr std::uint64_t trailer = 32;
    if (b.size() < 8 + trailer || b.substr(0, 6) != "bplist") return std::nullopt;
    BinaryPlist p{b, b.size() - trailer};
    p.offset_size = static_cast<unsigned char>(b[p.end + 6]);
    p.ref_size = static_cast<unsigned char>(b[p.end + 7]);
    p.objects = be(b, p.end + 8, 8);
    p.top = be(b, p.end + 16, 8);
    p.table = be(b, p.end + 24, 8);
    if (p.offset_size < 1 || p.offset_size > 8 || p.ref_size < 1 || p.ref_size > 8) return std::nullopt;
    if (p.objects == 0 || p.objects > b.size() || p.top >= p.objects || p.table > p.end ||
        (p.end - p.table) / p.offset_size < p.objects)
        return std::nullopt;
    return p;
}

std::optional<ObjectLength> object_length(const BinaryPlist& p, std::uint64_t at) {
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

bool binary_expansion_within_bounds(const BinaryPlist& p, const PlistBounds& bounds) {
    struct Frame {
        std::uint64_t refs_at, left, keys_left;
        int depth;   // of the objects the references name
    };
    std::vector<Frame> stack;
    stack.reserve(static_cast<std::size_t>(bounds.depth) + 1);
    std::size_t nodes = 0;
    std::uint64_t payload = 0;
    auto visit = [&](std::uint64_t object, int depth, bool key) {
        if (++nodes > bounds.nodes) return false;
        auto at = p.offset_of(object);
        if (!at) return false;
        const unsigned kind = p.kind_at(*at);
        if (key && kind != kind_ascii && kind != kind_utf16) return false;
        if (kind != kind_data && kind != kind_ascii && kind != kind_utf16 && kind != kind_array && kind != kind_set &&
            kind != kind_dict)
            return true;
        auto length = object_length(p, *at);
        if (!length || length->length > bounds.payload) return false;
        if (kind == kind_data || kind == kind_ascii || kind == kind_utf16) {
            const unsigned unit = kind == kind_utf16 ? 2 : 1;
            if ((p.end - length->contents) / unit < length->length) return false;
            payload += length->length * (kind == kind_utf16 ? 3 : 1);
            if (payload > bounds.payload) return false;
            if (key) {
                // libplist asserts on a key holding a NUL.
                const std::string_view bytes = p.b.substr(length->contents, length->length * unit);
                if (unit == 1 && bytes.find('\0') != std::string_view::npos) return false;
                for (std::size_t i = 0; unit == 2 && i < bytes.size(); i += 2)
                    if (bytes[i] == 0 && bytes[i + 1] == 0) return false;
            }
            return true;
        }
        const std::uint64_t refs = length->length * (kind == kind_dict ? 2 : 1);
        if (depth > bounds.depth || (p.end - length->contents) / p.ref_size < refs) return false;
        stack.push_back({length->contents, refs, kind == kind_dict ? length->length : 0, depth + 1});
        return true;
    };
    if (!visit(p.top, 1, false)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.left == 0) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t child = p.ref(f.refs_at);
        const int depth = f.depth;
        const bool key = f.keys_left > 0;
        if (key) --f.keys_left;
        f.refs_at += p.ref_size;
        --f.left;
        if (!visit(child, depth, key)) return false;   // may grow the stack: `f` is not used after
    }
    return true;
}

} // namespace vade
