// Build manifests made to cost far more once parsed than they weigh: the
// XML form with a million elements, and binary lists whose objects are
// referenced again and again, which a reader builds anew for each reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// An XML manifest shaped like a real one, indented with tabs as the
// firmware's own are: `identities` build identities, each of 40 to 80
// components, each component a dictionary with a Digest <data>, an Info
// dictionary of several keys and rules, and Trusted. Sixty identities make
// 6.8 MB and some 240,000 elements.
inline std::string real_shaped_xml_manifest(std::size_t identities) {
    static constexpr std::string_view b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string x;
    x.reserve(identities * 120'000 + 4096);
    auto line = [&](int indent, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        x.append(static_cast<std::size_t>(indent), '\t');
        x += a;
        x += b;
        x += c;
        x += '\n';
    };
    auto pair = [&](int indent, std::string_view key, std::string_view value) {
        line(indent, "<key>", key, "</key>");
        line(indent, value);
    };
    auto string_pair = [&](int indent, std::string_view key, std::string_view value) {
        line(indent, "<key>", key, "</key>");
        line(indent, "<string>", value, "</string>");
    };
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n";
    // The same rules in every component, written once and copied.
    const std::size_t rules_at = x.size();
    line(6, "<key>RestoreRequestRules</key>");
    line(6, "<array>");
    for (std::string_view action : {"EPRO", "ESEC"}) {
        for (std::string_view mode : {"ApRawProductionMode", "ApCurrentProductionMode"}) {
            line(7, "<dict>");
            line(8, "<key>Actions</key>");
            line(8, "<dict>");
            pair(9, action, "<true/>");
            line(8, "</dict>");
            line(8, "<key>Conditions</key>");
            line(8, "<dict>");
            pair(9, mode, "<true/>");
            pair(9, "ApRequiresImage4", "<true/>");
            line(8, "</dict>");
            line(7, "</dict>");
        }
    }
    line(6, "</array>");
    const std::string rules = x.substr(rules_at);
    x.resize(rules_at);
    line(1, "<key>BuildIdentities</key>");
    line(1, "<array>");
    std::string digest(64, 'A'), path;   // a digest of 48 bytes, as SHA-384's, in base64
    for (std::size_t i = 0; i < identities; ++i) {
        const std::string device = "d" + std::to_string(20 + i % 40) + "ap";
        line(2, "<dict>");
        string_pair(3, "ApBoardID", "0x" + std::to_string(10 + i % 40));
        string_pair(3, "ApChipID", "0x8110");
        string_pair(3, "ApSecurityDomain", "0x01");
        line(3, "<key>Info</key>");
        line(3, "<dict>");
        string_pair(4, "BuildNumber", "21B74");
        string_pair(4, "DeviceClass", device);
        pair(4, "FDRSupport", "<true/>");
        pair(4, "MinimumSystemPartition", "<integer>6144</integer>");
        string_pair(4, "RestoreBehavior", i % 2 ? "Update" : "Erase");
        string_pair(4, "Variant", i % 2 ? "Customer Upgrade Install (IPSW)" : "Customer Erase Install (IPSW)");
        line(3, "</dict>");
        line(3, "<key>Manifest</key>");
        line(3, "<dict>");
        const std::size_t components = 40 + (i * 17) % 41;
        for (std::size_t c = 0; c < components; ++c) {
            const std::string name = "Component" + std::to_string(c);
            line(4, "<key>", name, "</key>");
            line(4, "<dict>");
            line(5, "<key>Digest</key>");
            line(5, "<data>");
            for (std::size_t k = 0; k < digest.size(); ++k) digest[k] = b64[(i * 131 + c * 31 + k * 7) % 64];
            line(5, digest);
            line(5, "</data>");
            line(5, "<key>Info</key>");
            line(5, "<dict>");
            pair(6, "IsFirmwarePayload", "<true/>");
            pair(6, "IsLoadedByiBoot", c % 3 ? "<true/>" : "<false/>");
            pair(6, "IsLoadedByiBootStage1", "<false/>");
            pair(6, "IsiBootEANFirmware", "<false/>");
            path = "Firmware/all_flash/" + name + "_production." + device + ".fw.release.im4p";
            string_pair(6, "Path", path);
            pair(6, "Personalize", "<true/>");
            x += rules;
            line(5, "</dict>");
            pair(5, "Trusted", "<true/>");
            line(4, "</dict>");
        }
        line(3, "</dict>");
        line(2, "</dict>");
    }
    line(1, "</array>");
    pair(1, "ManifestVersion", "<integer>0</integer>");
    string_pair(1, "ProductBuildVersion", "21B74");
    string_pair(1, "ProductVersion", "17.1");
    line(1, "<key>SupportedProductTypes</key>");
    line(1, "<array>");
    for (std::string_view model : {"iPhone14,2", "iPhone14,3", "iPhone14,4", "iPhone14,5"})
        line(2, "<string>", model, "</string>");
    line(1, "</array>");
    x += "</dict>\n</plist>\n";
    return x;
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
    // Code units as given, lone surrogates too.
    std::uint8_t utf16(const std::u16string& s) {
        std::string units;
        for (char16_t u : s) {
            units += static_cast<char>(u >> 8);
            units += static_cast<char>(u & 0xFF);
        }
        return add(marker(0x6, s.size()) + units);
    }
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

// A binary manifest whose top dictionary, past the three keys, names one
// key of `key_bytes` `refs` times, each time with the value `true`.
inline std::string binary_manifest_naming_one_key(std::size_t refs, std::size_t key_bytes) {
    BinaryPlist p;
    const auto key = p.ascii(std::string(key_bytes, 'k'));
    const auto yes = p.yes();
    std::string keys, values;
    keys += static_cast<char>(p.ascii("ProductBuildVersion"));
    values += static_cast<char>(p.ascii("21B74"));
    keys += static_cast<char>(p.ascii("ProductVersion"));
    values += static_cast<char>(p.ascii("17.1"));
    keys += static_cast<char>(p.ascii("SupportedProductTypes"));
    values += static_cast<char>(p.array(std::string(1, static_cast<char>(p.ascii("iPhone14,2")))));
    keys.append(refs, static_cast<char>(key));
    values.append(refs, static_cast<char>(yes));
    return p.bytes(p.add(BinaryPlist::marker(0xD, refs + 3) + keys + values));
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
