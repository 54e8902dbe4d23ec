// Build manifests made to cost far more once parsed than they weigh: the
// XML form with a million elements, and binary lists whose objects are
// referenced again and again, which a reader builds anew for each reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vade::testing {

// The three keys a manifest needs, then `extra` as one more key and value.
inline std::string xml_manifest_with(const std::string& extra_value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>ProductBuildVersion</key><string>21B74</string>"
           "<key>ProductVersion</key><string>17.1</string>"
           "<key>SupportedProductTypes</key><array><string>iPhone14,2</string></array>"
           "<key>BuildIdentities</key>" +
           extra_value + "</dict></plist>\n";
}

// An XML manifest whose extra key holds an array of `n` <true/>.
inline std::string xml_manifest_of_trues(std::size_t n) {
    std::string many;
    many.reserve(n * 7 + 16);
    many += "<array>";
    for (std::size_t i = 0; i < n; ++i) many += "<true/>";
    return xml_manifest_with(many + "</array>");
}

// A binary property list written object by object, with one-byte references
// and eight-byte offsets: objects are added in order and referred to by index.
struct BinaryPlist {
    std::vector<std::string> objects;

    std::uint8_t add(std::string object) {
        objects.push_back(std::move(object));
        return static_cast<std::uint8_t>(objects.size() - 1);
    }
    static std::string marker(unsigned kind, std::uint64_t count) {
        std::string m;
        if (count < 15) {
            m += static_cast<char>(kind << 4 | count);
            return m;
        }
        m += static_cast<char>(kind << 4 | 0xF);
        m += static_cast<char>(0x13);   // an eight-byte integer
        for (int i = 7; i >= 0; --i) m += static_cast<char>((count >> (8 * i)) & 0xFF);
        return m;
    }
    std::uint8_t ascii(const std::string& s) { return add(marker(0x5, s.size()) + s); }
    std::uint8_t array(const std::string& refs) { return add(marker(0xA, refs.size()) + refs); }
    std::uint8_t yes() { return add(std::string(1, '\x09')); }
    // The top dictionary: the three keys, then "BuildIdentities" naming `extra`.
    std::uint8_t manifest_dict(std::uint8_t extra) {
        std::string keys, values;
        keys += static_cast<char>(ascii("ProductBuildVersion"));
        values += static_cast<char>(ascii("21B74"));
        keys += static_cast<char>(ascii("ProductVersion"));
        values += static_cast<char>(ascii("17.1"));
        keys += static_cast<char>(ascii("SupportedProductTypes"));
        values += static_cast<char>(array(std::string(1, static_cast<char>(ascii("iPhone14,2")))));
        keys += static_cast<char>(ascii("BuildIdentities"));
        values += static_cast<char>(extra);
        return add(marker(0xD, 4) + keys + values);
    }
    std::string bytes(std::uint8_t top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        auto put_be = [&](std::uint64_t v, int width) {
            for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        for (auto at : offsets) put_be(at, 8);
        out += std::string(6, '\0');
        out += static_cast<char>(8);   // offset size
        out += static_cast<char>(1);   // reference size
        put_be(objects.size(), 8);
        put_be(top, 8);
        put_be(table, 8);
        return out;
    }
};

// A binary manifest whose extra key holds an array of `n` references to one `true`.
inline std::string binary_manifest_of_references(std::size_t n) {
    BinaryPlist p;
    const auto yes = p.yes();
    const auto many = p.array(std::string(n, static_cast<char>(yes)));
    return p.bytes(p.manifest_dict(many));
}

// A binary manifest whose extra key holds nested arrays: the outermost holds
// `fanouts[0]` references to the next, and so on, the innermost references
// to one `true`. Ten, a thousand and a thousand make ten million nodes.
inline std::string binary_manifest_of_nested_references(const std::vector<std::size_t>& fanouts) {
    BinaryPlist p;
    auto inner = p.yes();
    for (auto it = fanouts.rbegin(); it != fanouts.rend(); ++it)
        inner = p.array(std::string(*it, static_cast<char>(inner)));
    return p.bytes(p.manifest_dict(inner));
}

} // namespace vade::testing
