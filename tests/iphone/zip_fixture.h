// ZIP archives written byte by byte, so a test can state exactly what the
// directory claims: sizes that lie, link attributes, entry counts only ZIP64
// can hold, and deflate data that inflates far beyond its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace vade::testing {

struct ZipEntry {
    std::string name;
    std::string data;                              // what the entry holds
    bool deflate = false;                          // stored otherwise
    std::optional<std::string> raw_deflate;        // deflate bytes given as they are
    std::optional<std::uint32_t> declared_size;    // the uncompressed size the headers claim
    bool symlink = false;
    std::string local_extra, central_extra;        // extra field blocks, as they are
};

inline void put16(std::string& o, std::uint32_t v) {
    o += static_cast<char>(v & 0xFF);
    o += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& o, std::uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
inline void put64(std::string& o, std::uint64_t v) {
    put32(o, static_cast<std::uint32_t>(v));
    put32(o, static_cast<std::uint32_t>(v >> 32));
}

inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One fixed-Huffman deflate block: a zero byte, then `runs` copies of 258
// bytes at distance 1. It inflates to 1 + 258 * runs zeros from 13 bits a run.
inline std::string zero_bomb(std::uint32_t runs) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    auto put_bits = [&](std::uint32_t v, int n) {   // least significant bit first
        acc |= v << bits;
        bits += n;
        while (bits >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto put_code = [&](std::uint32_t code, int n) {   // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) put_bits((code >> i) & 1, 1);
    };
    put_bits(1, 1);                 // last block
    put_bits(1, 2);                 // fixed codes
    put_code(0x30, 8);              // literal 0
    for (std::uint32_t i = 0; i < runs; ++i) {
        put_code(0xC5, 8);          // length 258 (code 285)
        put_code(0, 5);             // distance 1
    }
    put_code(0, 7);                 // end of block
    if (bits) put_bits(0, 8 - bits);
    return out;
}

// The archive; `copies` repeats the entry list that many times (for counts
// past 65,535 the end is written in its ZIP64 form).
inline std::string make_zip(const std::vector<ZipEntry>& entries, std::uint32_t copies = 1) {
    std::string body, dir;
    std::uint64_t count = 0;
    for (std::uint32_t c = 0; c < copies; ++c) {
        for (const auto& e : entries) {
            const bool deflated = e.deflate || e.raw_deflate;
            const std::string stored = e.raw_deflate ? *e.raw_deflate : e.deflate ? raw_deflate(e.data) : e.data;
            const std::uint32_t crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
            const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
            const auto offset = static_cast<std::uint32_t>(body.size());
            auto common = [&](std::string& o, const std::string& extra) {
                put16(o, 20);
                put16(o, 0);
                put16(o, deflated ? 8 : 0);
                put16(o, 0);
                put16(o, 0x21);
                put32(o, crc);
                put32(o, static_cast<std::uint32_t>(stored.size()));
                put32(o, size);
                put16(o, static_cast<std::uint32_t>(e.name.size()));
                put16(o, static_cast<std::uint32_t>(extra.size()));
            };
            put32(body, 0x04034b50);
            common(body, e.local_extra);
            body += e.name;
            body += e.local_extra;
            body += stored;
            put32(dir, 0x02014b50);
            put16(dir, 3 << 8 | 20);   // made on Unix
            common(dir, e.central_extra);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put32(dir, (e.symlink ? 0120777u : 0100644u) << 16);
            put32(dir, offset);
            dir += e.name;
            dir += e.central_extra;
            ++count;
        }
    }
    std::string out = body + dir;
    const auto dir_at = static_cast<std::uint64_t>(body.size());
    const bool zip64 = count > 0xFFFF;
    if (zip64) {
        const auto record_at = static_cast<std::uint64_t>(out.size());
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, dir.size());
        put64(out, dir_at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, static_cast<std::uint32_t>(dir_at));
    put16(out, 0);
    return out;
}

// `count` extra fields with no data, their ids counting up from `first_id`.
inline std::string empty_extra_fields(std::uint32_t first_id, std::uint32_t count) {
    std::string o;
    for (std::uint32_t i = 0; i < count; ++i) {
        put16(o, first_id + i);
        put16(o, 0);
    }
    return o;
}

// One central directory entry of a stored, empty file named `name`.
inline std::string central_entry(const std::string& name) {
    std::string o;
    put32(o, 0x02014b50);
    put16(o, 3 << 8 | 20);
    put16(o, 20);
    for (int i = 0; i < 10; ++i) put16(o, 0);   // flags, method, time, date, crc, sizes
    put16(o, static_cast<std::uint32_t>(name.size()));
    for (int i = 0; i < 4; ++i) put16(o, 0);    // extra, comment, disk, internal attributes
    put32(o, 0100644u << 16);
    put32(o, 0);
    return o + name;
}

// An archive with two end records, both in the last 64 KiB where a reader
// looks for them: `honest` (from make_zip, without ZIP64) keeps its data
// first and its own directory and end record last; between them the caller
// puts a second directory of `dir_bytes` bytes, and just before the honest
// end record goes one naming that second directory with `entries` (in its
// ZIP64 form when `zip64`). What goes before and after the second directory,
// so a large one can be written piece by piece.
struct SplitArchive {
    std::string head, tail;
};
inline SplitArchive with_earlier_end_record(const std::string& honest, std::uint64_t dir_bytes,
                                            std::uint64_t entries, bool zip64) {
    const std::string end = honest.substr(honest.size() - 22);
    std::uint32_t honest_dir_bytes = 0;
    for (int i = 3; i >= 0; --i) honest_dir_bytes = honest_dir_bytes << 8 | static_cast<unsigned char>(end[12 + i]);
    const std::size_t dir_at = honest.size() - 22 - honest_dir_bytes;
    SplitArchive out{honest.substr(0, dir_at), honest.substr(dir_at, honest_dir_bytes)};
    const std::uint64_t records_at = dir_at + dir_bytes + honest_dir_bytes;
    std::string& t = out.tail;
    if (zip64) {
        put32(t, 0x06064b50);
        put64(t, 44);
        put16(t, 45);
        put16(t, 45);
        put32(t, 0);
        put32(t, 0);
        put64(t, entries);
        put64(t, entries);
        put64(t, dir_bytes);
        put64(t, dir_at);
        put32(t, 0x07064b50);
        put32(t, 0);
        put64(t, records_at);
        put32(t, 1);
    }
    put32(t, 0x06054b50);
    put16(t, 0);
    put16(t, 0);
    put16(t, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries & 0xFFFF));
    put16(t, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries & 0xFFFF));
    put32(t, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir_bytes));
    put32(t, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir_at));
    put16(t, 0);
    // The honest end record, its directory now past the second one.
    std::string last = end;
    const std::uint64_t honest_dir_at = dir_at + dir_bytes;
    for (int i = 0; i < 4; ++i) last[16 + i] = static_cast<char>((honest_dir_at >> (8 * i)) & 0xFF);
    t += last;
    return out;
}

// An archive whose manifest (deflated, the last entry) has `gap` bytes more
// at the start of its stream, which the caller writes between `head` and
// `tail`: empty stored deflate blocks of five bytes, which inflate to
// nothing, or a hole that reads as zeros.
inline SplitArchive with_gap_before_manifest_stream(const std::string& manifest, std::uint32_t gap) {
    const std::string padding = "Firmware/padding.bin", name = "BuildManifest.plist";
    const std::string zip = make_zip({{padding, std::string(1100, 'p')}, {name, manifest, true}});
    auto add32 = [](std::string& s, std::size_t at, std::uint32_t n) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
        v += n;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::size_t local = 30 + padding.size() + 1100, stream = local + 30 + name.size();
    SplitArchive out{zip.substr(0, stream), zip.substr(stream)};
    add32(out.head, local + 18, gap);                             // the compressed size, local
    add32(out.tail, out.tail.rfind("PK\x01\x02") + 20, gap);      // and central
    add32(out.tail, out.tail.size() - 22 + 16, gap);              // where the directory starts
    return out;
}

// An archive made to cost a reader time on extra fields: a manifest, a
// padding entry and an empty entry "x" whose local header carries `fields`
// empty extra fields, and before its directory a second one, named by an
// earlier end record, of `entries` central headers of "x" that each carry
// `fields` more with other ids and all name that one local header. A reader
// that compares the two directories with the local headers merges each
// entry's two lists, one field against the whole list at a time.
inline std::string extra_field_flood(const std::string& manifest, std::uint32_t entries, std::uint32_t fields) {
    ZipEntry x{"x", ""};
    x.local_extra = empty_extra_fields(0x8000, fields);
    const std::string honest =
        make_zip({{"BuildManifest.plist", manifest, true}, {"Firmware/padding.bin", std::string(1100, 'p')}, x});
    const std::size_t x_central = honest.size() - 22 - 46 - 1;   // the directory's last entry
    std::string flooded = honest.substr(x_central, 47);
    const std::string extra = empty_extra_fields(0x1000, fields);
    flooded[30] = static_cast<char>(extra.size() & 0xFF);
    flooded[31] = static_cast<char>(extra.size() >> 8);
    flooded += extra;
    std::string dir;
    for (std::uint32_t i = 0; i < entries; ++i) dir += flooded;
    const auto parts = with_earlier_end_record(honest, dir.size(), entries, false);
    return parts.head + dir + parts.tail;
}

} // namespace vade::testing
