// What the reading program does with an IPSW (the archive, its manifest and
// the three values, read with libzip and libplist) and the one line it
// answers, with the workbench's reading of that line. The program links this
// file and not the workbench's side, so it loads only what it reads with.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <plist/plist.h>
#include <zip.h>

#include "base/failure.h"
#include "base/json.h"
#include "base/utf8.h"
#include "iphone/ipsw_selection.h"
#include "iphone/plist_bounds.h"

namespace vade {
namespace {

constexpr std::string_view ipsw_not_zip = "O arquivo IPSW não é um ZIP válido.";
constexpr std::string_view ipsw_too_many_entries = "O IPSW contém entradas em excesso.";
constexpr std::string_view ipsw_directory_too_large = "O diretório de arquivos do IPSW excede o limite.";
constexpr std::string_view ipsw_needs_manifest = "O IPSW precisa conter um BuildManifest.plist válido.";
constexpr std::string_view ipsw_manifest_unavailable = "Manifesto do IPSW indisponível.";
constexpr std::string_view ipsw_manifest_invalid = "Manifesto do IPSW inválido.";
constexpr std::string_view ipsw_read_interrupted = "Leitura do IPSW interrompida.";
constexpr std::string_view ipsw_manifest_too_large = "Manifesto do IPSW excede o limite.";
constexpr std::string_view ipsw_no_iphone_models = "O IPSW não contém modelos de iPhone reconhecidos.";

constexpr std::string_view manifest_name = "BuildManifest.plist";

// The ZIP end records: the classic one, the ZIP64 locator before it and the
// ZIP64 record it points to. libzip looks for end records in the file's
// last bytes, as far back as the longest comment allows.
constexpr std::size_t zip_end_record = 22, zip64_locator = 20, zip64_end_record = 56;
constexpr std::size_t zip_end_search = 65535 + zip_end_record + zip64_locator;

// Nesting deeper than this in a manifest is refused before the parser sees it.
constexpr int max_plist_depth = 64;
// What a manifest may expand to once parsed, counted before the parser builds
// it: what an honest manifest of 8 MiB could hold. A firmware's manifest
// spends some 28 bytes of its text on each element (tags, tab indentation,
// a key's name, digests in base64); written with no indentation at all it
// still spends more than 12 (`<key>Trusted</key><true/>`, its cheapest
// pair, is two elements in 25 bytes). So 8 MiB hold fewer than 8 MiB / 12
// elements: about 700,000, which the parser builds in under a second and
// some 80 MB. The binary form shares objects, which the parser builds anew
// for each reference, so the same manifest expands to the same count there.
// A million `<true/>` in 8 MiB is no manifest.
constexpr std::size_t max_plist_nodes = ipsw_manifest_cap / 12;
constexpr PlistBounds manifest_bounds{.nodes = max_plist_nodes, .depth = max_plist_depth, .payload = ipsw_manifest_cap};
// The XML parser looks every key up among the keys its dictionary already
// holds, one by one and, past 500, in a hash table whose buckets a document
// fills at will: a dictionary of n keys costs n * n / 2 comparisons. A real
// manifest's largest dictionary names its hundred-odd components; 8 MiB of
// dictionaries of 256 keys cost the parser under two seconds.
constexpr std::size_t max_xml_dict_keys = 256;
// The XML parser turns each character reference into its character by moving
// the rest of its text down: a text's references cost its length each. A
// real manifest holds almost none; a text's references times its bytes,
// summed over the document, are held to 64 MiB of moves.
constexpr std::uint64_t max_xml_reference_moves = 64ull << 20;

std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t le32(const char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// ---- the property list

struct PlistFree {
    bool left_to_exit = false;
    void operator()(plist_t p) const {
        if (!left_to_exit) plist_free(p);
    }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A string value as its bytes; one holding a NUL or bytes that are not UTF-8
// is no readable text (and libplist's copying reader asserts on a NUL).
std::optional<std::string> string_of(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* raw = plist_get_string_ptr(node, &length);
    if (!raw) return std::nullopt;
    std::string out(raw, static_cast<std::size_t>(length));
    if (out.find('\0') != std::string::npos || !valid_utf8(out)) return std::nullopt;
    return out;
}

// Skips the XML construct starting at `i` ("<?", "<!--", "<![CDATA[", "<!")
// and returns the index after it, or npos when it never ends.
std::size_t skip_markup(std::string_view x, std::size_t i) {
    auto after = [&](std::string_view end) {
        auto at = x.find(end, i);
        return at == std::string_view::npos ? at : at + end.size();
    };
    if (x.substr(i, 4) == "<!--") return after("-->");
    if (x.substr(i, 9) == "<![CDATA[") return after("]]>");
    if (x.substr(i, 2) == "<?") return after("?>");
    return after(">");
}

// The XML parser keeps the last of a repeated key without a word, so the keys
// of the top dictionary are counted here and compared with what it kept. The
// walk also bounds the nesting the parser will recurse into, the elements it
// will build, the keys of each dictionary it will look up and the character
// references it will replace.
struct XmlScan {
    bool ok = true;
    std::size_t top_keys = 0;
};

XmlScan scan_xml(std::string_view x) {
    XmlScan scan;
    // The open arrays and dictionaries, innermost last, with the keys each
    // dictionary holds so far.
    struct Open {
        bool dict;
        std::size_t keys;
    };
    std::vector<Open> open;
    open.reserve(max_plist_depth + 1);
    std::size_t elements = 0;
    std::uint64_t moves = 0;
    std::size_t text_at = 0;
    for (std::size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i)) {
        const std::string_view text = x.substr(text_at, i - text_at);
        const auto references = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '&'));
        moves += references * text.size();
        if (moves > max_xml_reference_moves) return {false, 0};
        if (x.substr(i, 2) == "<!" || x.substr(i, 2) == "<?") {
            i = skip_markup(x, i);
            if (i == std::string_view::npos) return {false, 0};
            text_at = i;
            continue;
        }
        auto close = x.find('>', i);
        if (close == std::string_view::npos) return {false, 0};
        std::string_view tag = x.substr(i + 1, close - i - 1);
        const bool ending = tag.starts_with('/');
        if (ending) tag.remove_prefix(1);
        const bool empty = tag.ends_with('/');   // checked after the '/' of "</>" is gone
        if (empty) tag.remove_suffix(1);
        tag = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (!ending && ++elements > max_plist_nodes) return {false, 0};
        if (tag == "dict" || tag == "array") {
            // An end tag with nothing open closes nothing, so the nesting
            // counted is never less than the parser's.
            if (!empty && !ending) {
                if (open.size() == max_plist_depth) return {false, 0};
                open.push_back({tag == "dict", 0});
            } else if (!empty && !open.empty()) {
                open.pop_back();
            }
        } else if (tag == "key" && !ending && !open.empty() && open.back().dict) {
            if (++open.back().keys > max_xml_dict_keys) return {false, 0};
            if (open.size() == 1) ++scan.top_keys;
        }
        i = close + 1;
        text_at = i;
    }
    return scan;
}

// Whether the values read from a binary manifest are the ones its bytes
// hold: each string the answer is made of is the text its object spells,
// found by the top dictionary's keys as they are written, and the models
// are written as an array (libplist reads a set as one too). A value that
// reads otherwise than it is written refuses the file.
bool binary_values_read_as_written(const BinaryPlist& p, const BuildManifest& read) {
    constexpr unsigned kind_array = 0xA;
    auto object_at = [&](std::uint64_t ref_at) { return p.offset_of(p.ref(ref_at)); };
    auto top = p.offset_of(p.top);
    if (!top) return false;
    auto pairs = object_length(p, *top);
    if (!pairs) return false;
    int found = 0;
    for (std::uint64_t i = 0; i < pairs->length; ++i) {
        auto key_at = object_at(pairs->contents + i * p.ref_size);
        auto value_at = object_at(pairs->contents + (pairs->length + i) * p.ref_size);
        if (!key_at || !value_at) return false;
        auto key = written_string(p, *key_at);
        if (!key) return false;
        if (*key == "ProductVersion" || *key == "ProductBuildVersion") {
            if (written_string(p, *value_at) != (*key == "ProductVersion" ? read.version : read.build)) return false;
            ++found;
        } else if (*key == "SupportedProductTypes") {
            if (p.kind_at(*value_at) != kind_array) return false;
            auto items = object_length(p, *value_at);
            if (!items || items->length != read.models.size()) return false;
            for (std::uint64_t j = 0; j < items->length; ++j) {
                auto item = object_at(items->contents + j * p.ref_size);
                if (!item || written_string(p, *item) != read.models[j]) return false;
            }
            ++found;
        }
    }
    return found == 3;
}

} // namespace

std::optional<BuildManifest> read_build_manifest(std::string_view bytes, ManifestTree tree) {
    if (bytes.empty() || bytes.size() > ipsw_manifest_cap) return std::nullopt;
    const bool binary = plist_is_binary(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0;
    XmlScan scan;
    std::optional<BinaryPlist> layout;
    if (binary) {
        layout = binary_plist(bytes);
        if (!layout || !binary_expansion_within_bounds(*layout, manifest_bounds)) return std::nullopt;
    } else {
        scan = scan_xml(bytes);
        if (!scan.ok) return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    Plist root(raw, PlistFree{tree == ManifestTree::left_to_exit});
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    if (!binary && scan.top_keys != plist_dict_get_size(root.get())) return std::nullopt;   // a key given twice

    // The binary form keeps repeated keys side by side: find them by walking.
    std::set<std::string> seen;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root.get(), &it);
    bool repeated = false;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), it, &key, &value);
        if (!key) break;
        repeated |= !seen.insert(key).second;
        std::free(key);
    }
    std::free(it);
    if (repeated) return std::nullopt;

    BuildManifest out;
    auto version = string_of(plist_dict_get_item(root.get(), "ProductVersion"));
    auto build = string_of(plist_dict_get_item(root.get(), "ProductBuildVersion"));
    plist_t types = plist_dict_get_item(root.get(), "SupportedProductTypes");
    if (!version || !build || !types || plist_get_node_type(types) != PLIST_ARRAY) return std::nullopt;
    out.version = std::move(*version);
    out.build = std::move(*build);
    const std::uint32_t n = plist_array_get_size(types);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto model = string_of(plist_array_get_item(types, i));
        if (!model) return std::nullopt;
        out.models.push_back(std::move(*model));
    }
    if (layout && !binary_values_read_as_written(*layout, out)) return std::nullopt;
    return out;
}

bool is_iphone_model(std::string_view model) {
    if (model.size() < 6 || model.size() > 40 || !model.starts_with("iPhone")) return false;
    return std::all_of(model.begin(), model.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',';
    });
}

std::size_t count_build_manifests(const std::vector<std::string>& names) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), manifest_name));
}

std::optional<std::vector<ZipDirectoryClaim>> declared_zip_directories(const HeldFile& file, std::uint64_t size) {
    std::vector<ZipDirectoryClaim> claims;
    if (size < zip_end_record) return claims;
    const auto tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, zip_end_search));
    const std::uint64_t tail_at = size - tail_len;
    std::string tail(tail_len, '\0');
    auto got = file.read_at(tail_at, tail);
    if (!got || *got != tail_len) return std::nullopt;

    for (std::size_t at = 0; at + zip_end_record <= tail_len; ++at) {
        const char* record = tail.data() + at;
        if (std::memcmp(record, "PK\x05\x06", 4) != 0) continue;
        if (at >= zip64_locator && std::memcmp(record - zip64_locator, "PK\x06\x07", 4) == 0) {
            // libzip sizes its entry table from the ZIP64 record before it
            // reads a single entry, so the count there is what it costs.
            const std::uint64_t record_at = le64(record - zip64_locator + 8);
            std::array<char, zip64_end_record> z{};
            if (size < zip64_end_record || record_at > size - zip64_end_record) continue;
            auto read = file.read_at(record_at, z);
            if (!read) return std::nullopt;
            if (*read != zip64_end_record || std::memcmp(z.data(), "PK\x06\x06", 4) != 0) continue;
            claims.push_back({le64(z.data() + 48), std::max(le64(z.data() + 24), le64(z.data() + 32)), le64(z.data() + 40)});
            continue;
        }
        const std::uint64_t entries = std::max(le16(record + 8), le16(record + 10));
        const std::uint64_t bytes = le32(record + 12), offset = le32(record + 16);
        // A directory reaching past its own end record, or one that does not
        // open with an entry, is dropped before any entry is kept: it costs
        // nothing, and a firmware's compressed data may hold the signature
        // by chance.
        if (offset + bytes > tail_at + at) continue;
        if (bytes > 0) {
            std::array<char, 4> first{};
            auto read = file.read_at(offset, first);
            if (!read) return std::nullopt;
            if (*read != first.size() || std::memcmp(first.data(), "PK\x01\x02", 4) != 0) continue;
        }
        claims.push_back({offset, entries, bytes});
    }
    return claims;
}

namespace {

// What libzip may read while it opens an archive: its search for the end
// records and one directory at the bound. What it keeps of a directory grows
// with the bytes it reads (an entry, an extra field of four bytes), so
// bounding the reads bounds its memory, however many end records it tries
// and whatever it compares among them.
constexpr std::uint64_t zip_open_read_budget = zip_end_search + ipsw_max_directory_bytes + 65536;

// libzip keeps every extra field of an entry as an allocation of its own, and
// when more than one end record names a directory it reads every entry's
// local header and merges its fields into the central ones, comparing each
// with the whole list: 16,383 fields on each side cost a second an entry.
// A real archive's entries carry a handful.
constexpr std::size_t max_extra_fields = 64;

constexpr std::size_t zip_central_header = 46, zip_local_header = 30;

// The longest stream an honest compressor writes for the 8 MiB a manifest
// may hold: deflate falls back to stored blocks of at most 65,535 bytes with
// a header of five, and bzip2 (the one other method libzip reads here)
// promises at most 1% and 600 bytes more. A longer stream only pads (empty
// deflate blocks inflate to nothing), and libzip would inflate it to its end.
constexpr std::uint64_t max_manifest_stream = ipsw_manifest_cap + ipsw_manifest_cap / 64 + 65536;
// What libzip may read while it reads the manifest: its local header, with a
// name and an extra block of up to 65,535 bytes each, and the stream.
constexpr std::uint64_t manifest_read_budget = zip_local_header + 2 * 65535 + max_manifest_stream;

// The fields of an extra block, counted as libzip reads them: a header of
// four bytes and the data it announces, as long as both fit.
std::size_t extra_field_count(std::string_view block) {
    std::size_t fields = 0;
    while (block.size() >= 4) {
        const std::size_t length = le16(block.data() + 2);
        if (block.size() - 4 < length) break;
        block.remove_prefix(4 + length);
        ++fields;
    }
    return fields;
}

// Where a central header's local header lies: its own field, or the ZIP64
// field's when that holds 0xFFFFFFFF.
std::optional<std::uint64_t> local_header_offset(const char* header, std::string_view extra) {
    std::uint64_t offset = le32(header + 42);
    if (offset != 0xFFFFFFFF) return offset;
    while (extra.size() >= 4) {
        const std::size_t length = le16(extra.data() + 2);
        if (extra.size() - 4 < length) break;
        if (le16(extra.data()) == 0x0001) {
            std::size_t at = 0;
            if (le32(header + 24) == 0xFFFFFFFF) at += 8;
            if (le32(header + 20) == 0xFFFFFFFF) at += 8;
            if (at + 8 > length) return std::nullopt;
            return le64(extra.data() + 4 + at);
        }
        extra.remove_prefix(4 + length);
    }
    return std::nullopt;
}

// Reads every directory the end records declare, as libzip will, and
// counts the extra fields of each central header and of the local headers
// libzip reads: the manifest's, and every entry's when it compares the
// directories. What this reads is held to the budget libzip reads under,
// each local header once per entry that names it, as libzip reads it.
std::optional<std::string_view> extra_fields_refusal(const HeldFile& file, std::uint64_t size,
                                                     const std::vector<ZipDirectoryClaim>& directories) {
    std::uint64_t budget = zip_open_read_budget;
    auto spend = [&](std::uint64_t n) {
        if (n > budget) return false;
        budget -= n;
        return true;
    };
    const bool compared = directories.size() > 1;
    std::vector<std::uint64_t> locals;
    std::string dir;
    for (const auto& d : directories) {
        if (d.offset > size || d.bytes > size - d.offset) continue;
        if (!spend(d.bytes)) return ipsw_directory_too_large;
        dir.resize(static_cast<std::size_t>(d.bytes));
        auto got = file.read_at(d.offset, dir);
        if (!got) return ipsw_not_zip;
        std::string_view rest(dir.data(), *got);
        while (rest.size() >= zip_central_header && rest.starts_with("PK\x01\x02")) {
            const char* h = rest.data();
            const std::size_t name = le16(h + 28), extra = le16(h + 30), comment = le16(h + 32);
            if (rest.size() - zip_central_header < name + extra + comment) break;
            const std::string_view block = rest.substr(zip_central_header + name, extra);
            if (extra_field_count(block) > max_extra_fields) return ipsw_not_zip;
            auto local = local_header_offset(h, block);
            if (local && (compared || rest.substr(zip_central_header, name) == manifest_name)) locals.push_back(*local);
            rest.remove_prefix(zip_central_header + name + extra + comment);
        }
    }
    dir = std::string();
    std::sort(locals.begin(), locals.end());
    for (auto at = locals.begin(); at != locals.end();) {
        const auto end = std::upper_bound(at, locals.end(), *at);
        const auto readers = static_cast<std::uint64_t>(end - at);
        const std::uint64_t offset = *at;
        at = end;
        std::array<char, zip_local_header> h{};
        if (offset > size || size - offset < h.size()) continue;
        auto got = file.read_at(offset, h);
        if (!got) return ipsw_not_zip;
        if (*got != h.size() || std::memcmp(h.data(), "PK\x03\x04", 4) != 0) continue;
        const std::size_t name = le16(h.data() + 26), extra = le16(h.data() + 28);
        if (!spend(readers * (h.size() + name + extra))) return ipsw_directory_too_large;
        std::string block(extra, '\0');
        got = file.read_at(offset + h.size() + name, block);
        if (!got) return ipsw_not_zip;
        if (extra_field_count(std::string_view(block).substr(0, *got)) > max_extra_fields) return ipsw_not_zip;
    }
    return std::nullopt;
}

// libzip reads the archive through the selection's own open file; while it
// opens the archive, within a budget.
struct ZipReadState {
    const HeldFile* file;
    std::uint64_t size;
    std::uint64_t pos = 0;
    zip_error_t error;
    std::optional<std::uint64_t> budget;
    bool budget_spent = false;
};

zip_int64_t zip_read_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& s = *static_cast<ZipReadState*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s.pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        if (s.pos >= s.size) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, s.size - s.pos));
        if (s.budget) {
            if (n > *s.budget) {
                s.budget_spent = true;
                zip_error_set(&s.error, ZIP_ER_READ, EFBIG);
                return -1;
            }
            *s.budget -= n;
        }
        auto got = s.file->read_at(s.pos, std::span<char>(static_cast<char*>(data), n));
        if (!got) {
            zip_error_set(&s.error, ZIP_ER_READ, got.error());
            return -1;
        }
        s.pos += *got;
        return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_SEEK: {
        zip_int64_t pos = zip_source_seek_compute_offset(s.pos, s.size, data, len, &s.error);
        if (pos < 0) return -1;
        s.pos = static_cast<std::uint64_t>(pos);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(s.pos);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

struct ArchiveClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// The manifest's bytes, or the sentence of the step that refused them.
std::expected<std::string, std::string> read_manifest(const HeldFile& file, std::uint64_t size) {
    auto state = std::make_unique<ZipReadState>(ZipReadState{&file, size});
    state->budget = zip_open_read_budget;
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(zip_read_callback, state.get(), &error);
    if (!source) {
        zip_error_fini(&error);
        return fail(ipsw_not_zip);
    }
    std::unique_ptr<zip_t, ArchiveClose> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&state->error);
        return fail(state->budget_spent ? ipsw_directory_too_large : ipsw_not_zip);
    }
    struct Fini {
        zip_error_t* e;
        ~Fini() { zip_error_fini(e); }
    } fini{&state->error};
    // libzip passes over an end record whose directory it could not read and
    // may open the archive by another: what it met is refused all the same.
    if (state->budget_spent) return fail(ipsw_directory_too_large);
    state->budget.reset();

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return fail(ipsw_not_zip);
    if (static_cast<std::uint64_t>(count) > ipsw_max_entries) return fail(ipsw_too_many_entries);
    // Stored names, byte for byte: the Unicode-path field libzip would honour
    // otherwise could dress another entry up as the manifest.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    zip_uint64_t manifest = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        names.emplace_back(name ? name : "");
        if (names.back() == manifest_name) manifest = static_cast<zip_uint64_t>(i);
    }
    if (count_build_manifests(names) != 1) return fail(ipsw_needs_manifest);

    // Whatever libzip makes of the directory, it reads no more of the file
    // for the manifest than its longest honest stream.
    state->budget = manifest_read_budget;
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), manifest, 0));
    if (!entry) return fail(state->budget_spent ? ipsw_manifest_too_large : ipsw_manifest_unavailable);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), manifest, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE))
        return fail(ipsw_manifest_invalid);
    if (st.size > ipsw_manifest_cap || is_symbolic_link(archive.get(), manifest)) return fail(ipsw_manifest_invalid);
    // A stream longer than 8 MiB could need is refused before it inflates.
    if (st.comp_size > max_manifest_stream) return fail(ipsw_manifest_too_large);

    // Read one byte past the cap: the directory may understate what inflates.
    std::string bytes;
    // The size the directory gives, at most the cap, is what an honest
    // manifest inflates to: held in one buffer from the start, not copied
    // into ever larger ones as it grows.
    bytes.reserve(static_cast<std::size_t>(st.size) + 1);
    std::array<char, 65536> chunk;
    while (bytes.size() <= ipsw_manifest_cap) {
        const auto want = std::min<std::size_t>(chunk.size(), ipsw_manifest_cap + 1 - bytes.size());
        zip_int64_t n = zip_fread(entry.get(), chunk.data(), want);
        if (n < 0) return fail(state->budget_spent ? ipsw_manifest_too_large : ipsw_read_interrupted);
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (bytes.size() > ipsw_manifest_cap) return fail(ipsw_manifest_too_large);
    return bytes;
}

// What a selection holds: 1 to 128 models that pass the model rule, a
// version and a build of 40 bytes at most.
bool ipsw_values_pass(const BuildManifest& m) {
    return !m.models.empty() && m.models.size() <= ipsw_max_models && m.version.size() <= ipsw_max_version_bytes &&
           m.build.size() <= ipsw_max_version_bytes && std::all_of(m.models.begin(), m.models.end(), is_iphone_model);
}

} // namespace

std::expected<BuildManifest, std::string> read_ipsw(const HeldFile& file, std::uint64_t size, ManifestTree tree) {
    if (size < ipsw_min_bytes || size > ipsw_max_bytes) return fail(ipsw_bad_size);

    // The directory is judged from every end record libzip could choose,
    // before it loads one, so a claim of millions of entries, or of entries
    // with huge names, costs nothing.
    auto declared = declared_zip_directories(file, size);
    if (!declared || declared->empty()) return fail(ipsw_not_zip);
    for (const auto& d : *declared)
        if (d.entries > ipsw_max_entries) return fail(ipsw_too_many_entries);
    for (const auto& d : *declared)
        if (d.bytes > ipsw_max_directory_bytes) return fail(ipsw_directory_too_large);
    // So are the extra fields of its entries, which libzip keeps and compares.
    if (auto refusal = extra_fields_refusal(file, size, *declared)) return fail(*refusal);

    auto manifest_bytes = read_manifest(file, size);
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    auto manifest = read_build_manifest(*manifest_bytes, tree);
    if (!manifest) return fail(ipsw_models_unreadable);
    if (!ipsw_values_pass(*manifest)) return fail(ipsw_no_iphone_models);
    return std::move(*manifest);
}

namespace {

// The refusals the reading program answers, each by a name of its own: the
// workbench shows its own sentence for the name, never the program's text.
struct NamedRefusal {
    std::string_view name, sentence;
};
constexpr NamedRefusal reader_refusals[] = {
    {"unavailable", ipsw_unavailable},
    {"bad-size", ipsw_bad_size},
    {"not-zip", ipsw_not_zip},
    {"too-many-entries", ipsw_too_many_entries},
    {"directory-too-large", ipsw_directory_too_large},
    {"needs-manifest", ipsw_needs_manifest},
    {"manifest-unavailable", ipsw_manifest_unavailable},
    {"manifest-invalid", ipsw_manifest_invalid},
    {"read-interrupted", ipsw_read_interrupted},
    {"manifest-too-large", ipsw_manifest_too_large},
    {"models-unreadable", ipsw_models_unreadable},
    {"no-iphone-models", ipsw_no_iphone_models},
};

} // namespace

std::string ipsw_answer_line(const std::expected<BuildManifest, std::string>& read) {
    json answer;
    if (read) {
        answer = json{{"build", read->build}, {"models", read->models}, {"version", read->version}};
    } else {
        std::string_view name = "models-unreadable";
        for (const auto& r : reader_refusals)
            if (r.sentence == read.error()) name = r.name;
        answer = json{{"refusal", name}};
    }
    return dump_json(answer) + "\n";
}

std::expected<BuildManifest, std::string> read_ipsw_answer(std::string_view output) {
    if (!output.ends_with('\n')) return fail(ipsw_models_unreadable);
    output.remove_suffix(1);
    if (output.find('\n') != std::string_view::npos) return fail(ipsw_models_unreadable);
    auto answer = parse_json(output);
    if (!answer || !answer->is_object()) return fail(ipsw_models_unreadable);
    if (answer->size() == 1 && answer->contains("refusal")) {
        auto name = string_member(*answer, "refusal");
        for (const auto& r : reader_refusals)
            if (name && *name == r.name) return fail(r.sentence);
        return fail(ipsw_models_unreadable);
    }
    BuildManifest out;
    auto version = string_member(*answer, "version");
    auto build = string_member(*answer, "build");
    auto models = answer->find("models");
    if (answer->size() != 3 || !version || !build || models == answer->end() || !models->is_array())
        return fail(ipsw_models_unreadable);
    // As the manifest's own reader holds them: text without a NUL.
    if (version->find('\0') != std::string::npos || build->find('\0') != std::string::npos)
        return fail(ipsw_models_unreadable);
    out.version = std::move(*version);
    out.build = std::move(*build);
    for (const auto& model : *models) {
        if (!model.is_string()) return fail(ipsw_models_unreadable);
        out.models.push_back(model.get<std::string>());
    }
    if (!ipsw_values_pass(out)) return fail(ipsw_no_iphone_models);
    return out;
}

} // namespace vade
