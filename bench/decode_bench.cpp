// How long the page's requests take to read: a typical device request
// (`iphone_read` with its Target) from text, and from an already-parsed value.
// BM_BareDecode is the floor: a strict decode of this one envelope in one
// pass over its bytes, with no value tree, straight into its fields;
// BM_DecodeFromText over it is what our general reader and decoder cost.
// BM_BareParse (nlohmann's own parse of the text, no strictness, no
// decoding) is shown, not paired.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairs.h"

#include "base/json.h"
#include "base/utf8.h"
#include "workspace/request.h"

namespace {

// Five target fields and a kind, with a null transport_id: the one shape EnvelopeReader accepts,
// so any change here must keep to its member lists.
constexpr std::string_view iphone_read =
    R"({"operation":"iphone_read","target":{"serial":"00008030-001A2B3C4D5E6F70","transport":"iphone",)"
    R"("transport_id":null,"label":"iPhone 12 Pro","state":"normal"},"kind":"diagnostics"})";

void BM_DecodeFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto value = vade::parse_json(iphone_read);
        auto request = vade::decode_request(*value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_DecodeFromText);

void BM_BareParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(iphone_read);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BareParse);

// The least a strict reading of the envelope does: JSON syntax, escapes,
// UTF-8, no repeated, unknown or missing member, the values' types and
// lists, and its fields filled, in one pass over the text.
class EnvelopeReader {
public:
    // transport and kind hold indexes into the reader's tables, as "iphone" gives 2 and
    // "diagnostics" gives 0.
    struct Envelope {
        std::string serial, label, state;
        std::size_t transport = 0, kind = 0;
        std::optional<std::uint32_t> transport_id;
    };

    // Keeps only pointers into text, which must outlive the reader; each read advances p_, so a
    // reader reads once.
    explicit EnvelopeReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Envelope> read() {
        Envelope e;
        std::string operation;
        // Each callback gets a member's position in its list, not its place in the text, so kind
        // may come before operation.
        const bool ok = object({"operation", "target", "kind"}, [&](int member) {
            switch (member) {
            case 0: return string(operation) && operation == "iphone_read";
            case 1:
                return object({"serial", "transport", "transport_id", "label", "state"}, [&](int field) {
                    switch (field) {
                    case 0: return string(e.serial);
                    case 1: return one_of(transports, e.transport);
                    case 2: return null_or_u32(e.transport_id);
                    case 3: return string(e.label);
                    // Only field 4, state, reaches here, since object calls with indexes below
                    // five.
                    default: return string(e.state);
                    }
                });
            default: return one_of(kinds, e.kind);
            }
        });
        space();
        // Anything but whitespace after the object refuses it; a failure anywhere drops the partly
        // filled Envelope.
        if (!ok || p_ != end_) return std::nullopt;
        return e;
    }

private:
    static constexpr std::array<std::string_view, 5> transports{"adb", "fastboot", "iphone", "recovery", "dfu"};
    static constexpr std::array<std::string_view, 5> kinds{"diagnostics", "cameras", "apps", "panics", "crashes"};

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // Skips whitespace first, so every token it matches may follow any.
    bool take(char c) {
        space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // An object with exactly the given members, each once, in any order.
    template <std::size_t N, class Member>
    bool object(const std::string_view (&names)[N], Member member) {
        if (!take('{')) return false;
        // An empty object passes only where no member is required.
        if (take('}')) return N == 0;
        // Bit i marks names[i] seen: an unknown key (i == N) or a second sighting refuses; with N
        // = 5 the close needs seen == 0x1F.
        unsigned seen = 0;
        std::string key;
        for (;;) {
            if (!string(key) || !take(':')) return false;
            std::size_t i = 0;
            while (i < N && names[i] != key) ++i;
            if (i == N || (seen & (1u << i))) return false;
            seen |= 1u << i;
            // null_or_u32 reads at p_ without skipping whitespace, so this is what lets a space
            // come before its null or number.
            space();
            if (!member(static_cast<int>(i))) return false;
            if (take('}')) return seen == (1u << N) - 1;
            // A trailing comma fails at the next string, since a closing brace is not a key.
            if (!take(',')) return false;
        }
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        bool high = false;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') return !high || vade::valid_utf8(out);
            // Raw control bytes are refused, as JSON requires; they must come escaped.
            if (c < 0x20) return false;
            high = high || c >= 0x80;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (p_ == end_) return false;
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': if (!escaped_code_point(out)) return false; break;
            default: return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }

    std::optional<std::uint32_t> hex4() {
        // Takes exactly four hex digits in either case, refusing on a short text or any other
        // character.
        if (end_ - p_ < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    bool escaped_code_point(std::string& out) {
        auto cp = hex4();
        if (!cp || (*cp >= 0xDC00 && *cp < 0xE000)) return false;
        if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return false;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        const std::uint32_t c = *cp;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return true;
    }

    template <std::size_t N>
    bool one_of(const std::array<std::string_view, N>& names, std::size_t& out) {
        // scratch_ is reused so its buffer lasts across calls; on a match out is the name's index,
        // otherwise the read fails.
        if (!string(scratch_)) return false;
        for (out = 0; out < N; ++out)
            if (names[out] == scratch_) return true;
        return false;
    }

    bool null_or_u32(std::optional<std::uint32_t>& out) {
        // Only the four letters are checked; a following character is left for take to refuse.
        if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
            p_ += 4;
            out.reset();
            return true;
        }
        // A digit must start the number, and a 0 may not lead more digits: 0 reads, 07 does not; a
        // minus sign also refuses.
        if (p_ == end_ || *p_ < '0' || *p_ > '9' || (*p_ == '0' && end_ - p_ > 1 && p_[1] >= '0' && p_[1] <= '9'))
            return false;
        std::uint64_t v = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
            // Checked after every digit in 64 bits, so 4294967296 refuses without the sum ever
            // overflowing.
            if (v > UINT32_MAX) return false;
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    const char* p_;
    const char* const end_;
    std::string scratch_;
};

void BM_BareDecode(benchmark::State& state) {
    // One read before timing makes sure the floor accepts the envelope, so a quick refusal is
    // never timed as the floor.
    if (!EnvelopeReader(iphone_read).read()) return state.SkipWithError("the floor refused the envelope");
    for (auto _ : state) {
        // A new reader each time, since a read uses up the cursor.
        auto envelope = EnvelopeReader(iphone_read).read();
        benchmark::DoNotOptimize(envelope);
    }
}
BENCHMARK(BM_BareDecode);

void BM_DecodeParsed(benchmark::State& state) {
    // Parsed once, outside the loop, so this times the decode alone.
    const auto value = *vade::parse_json(iphone_read);
    for (auto _ : state) {
        auto request = vade::decode_request(value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_DecodeParsed);

// A refusal builds its message; the unknown-variant one lists all 47 names.
void BM_RefuseUnknownOperation(benchmark::State& state) {
    // One letter off a real operation, so decode_request refuses it with its unknown-variant
    // message.
    const auto value = *vade::parse_json(R"({"operation":"iphone_reads"})");
    for (auto _ : state) {
        auto request = vade::decode_request(value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_RefuseUnknownOperation);

} // namespace

VADE_BENCH_PAIRS({"BM_DecodeFromText", "BM_BareDecode"})
