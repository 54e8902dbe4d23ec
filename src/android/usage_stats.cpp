#include "android/usage_stats.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "android/phone_values.h"
#include "base/ascii.h"
#include "base/white_space.h"

namespace vade {
namespace {

int digits(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The user a line like "user=10" (trimmed) opens, if it is one.
std::optional<std::uint32_t> section_user(std::string_view line) {
    line = trim_white_space(line);
    if (!line.starts_with("user=")) return std::nullopt;
    return parse_u32_text(line.substr(5));
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }


// How many bytes of ASCII white space start `line`. Its indent is nearly
// always spaces, told sixteen at a time.
std::size_t ascii_space_run(std::string_view line) {
    std::size_t lead = 0;
    if (line.size() >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
        lead = static_cast<std::size_t>(
            std::countr_one(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))))));
    }
    while (lead < line.size() && is_ascii_space(line[lead])) ++lead;
    return lead;
}

// How many bytes of ASCII white space other than a line end start the text
// at `p`: the indent of the line starting there.
std::size_t line_indent(const char* p, const char* end) {
    std::size_t lead = 0;
    if (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lead = static_cast<std::size_t>(
            std::countr_one(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))))));
    }
    while (p + lead < end && p[lead] != '\n' && is_ascii_space(p[lead])) ++lead;
    return lead;
}

// Four or eight bytes of the text read as one number, and the same of a key's letters.
std::uint32_t load32(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
constexpr std::uint32_t word32(const char (&k)[5]) {
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(k[i]);
    return w;
}
constexpr std::uint64_t word64(const char (&k)[9]) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(k[i]);
    return w;
}

constexpr std::string_view package_key = "package";
constexpr std::string_view type_key = "type";
constexpr std::string_view foreground_types[] = {"ACTIVITY_RESUMED", "MOVE_TO_FOREGROUND"};

// What one line says, with no copy: the package name and the time are views
// into the line.
struct LineUse {
    std::string_view name;
    std::string_view at;
    bool foreground = false;
};

// The 19 characters quoted after `key=` at `eq` (the '='), when they are
// quoted; whether they are a time is the caller's check.
std::optional<std::string_view> time_after(std::string_view line, std::size_t eq) {
    std::string_view rest = line.substr(eq + 1);
    if (rest.size() < 21 || rest[0] != '"' || rest[20] != '"') return std::nullopt;
    return rest.substr(1, 19);
}

// The use a line records, its time the 19 characters quoted after the key
// whose '=' is at `eq`.
std::optional<LineUse> settled_use(std::string_view line, std::string_view name, bool foreground, std::size_t eq) {
    if (eq == std::string_view::npos) return std::nullopt;
    auto at = time_after(line, eq);
    if (!at) return std::nullopt;
    return LineUse{name, *at, foreground};
}

// Where the word from `from` ends (white space or the line's end) in a line
// known to be ASCII.
std::size_t word_end_in_ascii(std::string_view line, std::size_t from) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const char* p = begin + from;
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The space and the control bytes, white space or not.
        for (auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)))); low != 0;
             low &= low - 1)
            if (is_ascii_space(p[std::countr_zero(low)])) return static_cast<std::size_t>(p - begin) + std::countr_zero(low);
    }
    for (; p < end; ++p)
        if (is_ascii_space(*p)) break;
    return static_cast<std::size_t>(p - begin);
}

// The use a line records, its words split at Unicode white space: its first
// word `package=<name>`, and the time quoted after its first `time="` when a
// word is `type=` a foreground type, else after its first `lastTimeUsed="`.
std::optional<LineUse> unicode_use_of(std::string_view line) {
    std::optional<std::string_view> name;
    bool foreground = false;
    for (auto word : split_white_space(line)) {
        if (!name && word.starts_with(package_key) && word.substr(package_key.size()).starts_with('='))
            name = word.substr(package_key.size() + 1);
        for (auto type : foreground_types)
            foreground = foreground || (word.size() == type_key.size() + 1 + type.size() && word.starts_with(type_key) &&
                                        word[type_key.size()] == '=' && word.ends_with(type));
    }
    if (!name) return std::nullopt;
    const std::string_view key = foreground ? "time=\"" : "lastTimeUsed=\"";
    auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto time = time_after(line, at + key.size() - 2);
    if (!time) return std::nullopt;
    return LineUse{*name, *time, foreground};
}

// Where 64 bytes of the dump from `p` hold an '=', a line's end and a byte
// over 0x7F, a bit each.
struct Marks {
    std::uint64_t signs = 0, ends = 0, high = 0;
};

Marks marks_at(const char* p) {
    Marks m;
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto at = [k](int mask) { return std::uint64_t{static_cast<std::uint16_t>(mask)} << (16 * k); };
        m.signs |= at(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
        m.ends |= at(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        m.high |= at(_mm_movemask_epi8(bytes));
    }
    return m;
}

// A line read in one pass: where it ends, and the use it records.
struct ScannedLine {
    const char* end;
    std::optional<LineUse> use;
};

// The line starting at `begin` read in one pass that finds its end and its
// '=' signs together, 64 bytes at a time: what `unicode_use_of` would find in
// it. None when the line is not read this way: it has a byte that is not
// ASCII, or a 64-byte step before its end would pass the text's end.
//
// A line of plain ASCII, nearly every line of a dump, is read at its '='
// signs only: every word and key looked for holds one, and its only white
// space is ASCII. Once its package, foreground type and time are seen, the
// signs after them are not read: they could change none of them.
//
// Inlined into the loop over the dump's lines, so its answer is not passed
// through memory once a line.
[[gnu::always_inline]] inline std::optional<ScannedLine> scan_use_line(const char* const begin,
                                                                       const char* const text_end) {
    // The key checks read the text past an '=' before the line's end is
    // known: a key's letters and a foreground type hold no line end, and a
    // line end is white space, so what they find is what the line alone gives.
    const char* name_sign = nullptr;
    bool foreground = false, settled = false;
    const char* event_time = nullptr;
    const char* used_time = nullptr;
    const char* end = nullptr;
    for (const char* chunk = begin; !end; chunk += 64) {
        if (text_end - chunk < 64) return std::nullopt;
        const Marks m = marks_at(chunk);
        const std::uint64_t in_line = m.ends ? (m.ends & -m.ends) - 1 : ~std::uint64_t{0};
        if (m.high & in_line) return std::nullopt;
        if (m.ends) end = chunk + std::countr_zero(m.ends);
        for (std::uint64_t signs = settled ? 0 : m.signs & in_line; signs != 0; signs &= signs - 1) {
            const char* const q = chunk + std::countr_zero(signs);
            const auto from_start = q - begin;
            // Every key looked for is at least four letters: its last four tell which it can be.
            if (from_start < 4) continue;
            const bool quoted = text_end - q > 1 && q[1] == '"';
            switch (load32(q - 4)) {
            case word32("kage"):
                if (!name_sign && from_start >= 7 && load32(q - 7) == word32("pack") &&
                    (from_start == 7 || is_ascii_space(q[-8])))
                    name_sign = q;
                break;
            case word32("type"):
                if (!foreground && (from_start == 4 || is_ascii_space(q[-5]))) {
                    for (auto type : foreground_types) {
                        const char* const after = q + 1 + type.size();
                        foreground = foreground || (text_end - q > static_cast<std::ptrdiff_t>(type.size()) &&
                                                    std::memcmp(q + 1, type.data(), type.size()) == 0 &&
                                                    (after == text_end || is_ascii_space(*after)));
                    }
                }
                break;
            // The first `time="` and `lastTimeUsed="` anywhere, words or not.
            case word32("time"):
                if (quoted && !event_time) event_time = q;
                break;
            case word32("Used"):
                if (quoted && !used_time && from_start >= 12 && load64(q - 12) == word64("lastTime")) used_time = q;
                break;
            default:
                continue;
            }
            // An event's line is settled once its package, its foreground type
            // and its time are seen: only the first of each counts.
            if (foreground && name_sign && event_time) {
                settled = true;
                break;
            }
        }
    }
    const std::string_view line(begin, static_cast<std::size_t>(end - begin));
    if (!name_sign) return ScannedLine{end, std::nullopt};
    const auto eq = static_cast<std::size_t>(name_sign - begin);
    const std::size_t to = word_end_in_ascii(line, eq + 1);
    const char* const time = foreground ? event_time : used_time;
    return ScannedLine{end, settled_use(line, line.substr(eq + 1, to - eq - 1), foreground,
                                        time ? static_cast<std::size_t>(time - begin) : std::string_view::npos)};
}

// A short key's hash, eight bytes at a time: package names are a few dozen
// bytes. Each word is multiplied on its own, so the products do not wait on
// one another; the last step mixes their high bits into the low ones that
// pick a slot.
struct NameHash {
    std::size_t operator()(std::string_view name) const {
        constexpr std::uint64_t mul = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = name.size() * mul;
        std::size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) h ^= (load64(name.data() + i) + i) * mul;
        // The last word is read whole, overlapping the one before it, rather
        // than copied byte by byte into a word the load would then wait for.
        std::uint64_t tail = 0;
        if (name.size() >= 8)
            tail = load64(name.data() + name.size() - 8);
        else
            for (std::size_t k = 0; k < name.size(); ++k) tail |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
        h ^= (tail + i) * mul;
        h = (h ^ (h >> 32)) * mul;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Package names compared eight bytes at a time: they share long prefixes.
struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        std::size_t i = 0;
        for (; i + 8 <= a.size(); i += 8)
            if (load64(a.data() + i) != load64(b.data() + i)) return false;
        for (; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
};

// `a` is an earlier time than `b`: both are the 19 characters of a use's
// time, so their order is their bytes' order, read as big-endian words.
bool earlier(std::string_view a, std::string_view b) {
    static_assert(std::endian::native == std::endian::little);
    for (std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{11}}) {
        const std::uint64_t x = load64(a.data() + at), y = load64(b.data() + at);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    return false;
}

// The latest use per package, keyed by views into the dump: nothing is
// copied until the answer is built.
class LatestUses {
public:
    void add(std::string_view line) {
        if (auto use = use_of(line)) add(*use);
    }

    // The use of a line the one-pass reading was not given: copied with a
    // line end and room for its last 64 bytes, the line is read the same way,
    // and one that is not plain ASCII by its words.
    std::optional<LineUse> use_of(std::string_view line) {
        padded_.assign(line).append(65, '\n');
        const auto scanned = scan_use_line(padded_.data(), padded_.data() + padded_.size());
        if (!scanned) return unicode_use_of(line);
        if (!scanned->use) return std::nullopt;
        const auto in_line = [&](std::string_view part) {
            return line.substr(static_cast<std::size_t>(part.data() - padded_.data()), part.size());
        };
        return LineUse{in_line(scanned->use->name), in_line(scanned->use->at), scanned->use->foreground};
    }

    void add(const LineUse& use) {
        // A longer name is no package's, and could not be told by its size here.
        if (use.name.size() > max_package_name_bytes) return;
        if (slots_.empty()) slots_.resize(1024);
        const auto hash = static_cast<std::uint32_t>(NameHash{}(use.name));
        Slot& slot = slot_of(use.name, hash);
        if (!slot.used) {
            if (!is_valid_package_name(use.name) || !is_usage_time(use.at)) return;
            slot = Slot{use.name.data(), use.at.data(), hash, static_cast<std::uint16_t>(use.name.size()),
                        use.foreground, true};
            if (++count_ * 4 > slots_.size() * 3) grow();
        } else if (earlier(slot.time(), use.at) && is_usage_time(use.at)) {
            // A later time that is no time at all leaves the use as it was.
            slot.at = use.at.data();
            slot.foreground = use.foreground;
        }
    }

    std::map<std::string, LastUse> answer() const {
        // Handed to the map in its own order, each entry goes in at the end
        // with one comparison rather than a walk down the tree.
        std::vector<const Slot*> sorted;
        sorted.reserve(count_);
        for (const Slot& slot : slots_)
            if (slot.used) sorted.push_back(&slot);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Slot* a, const Slot* b) { return a->name_view() < b->name_view(); });
        std::map<std::string, LastUse> out;
        for (const Slot* slot : sorted)
            out.emplace_hint(out.end(), std::string(slot->name_view()),
                             LastUse{std::string(slot->time()), slot->foreground ? "activity" : "usage-stats"});
        return out;
    }

private:
    // An open table of a power-of-two size, kept at most three quarters full:
    // a lookup per line, with no division and no node to chase. A slot is a
    // few words pointing into the dump, so a few hundred packages' table
    // stays in the nearest cache; the name it points at is the package's
    // first sighting, which stays there too.
    struct Slot {
        const char* name = nullptr;
        const char* at = nullptr;   // the latest use's time, 19 characters
        std::uint32_t hash = 0;
        std::uint16_t size = 0;
        bool foreground = false;
        bool used = false;

        std::string_view name_view() const { return {name, size}; }
        std::string_view time() const { return {at, 19}; }
    };

    Slot& slot_of(std::string_view name, std::uint32_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && NameEqual{}(slot.name_view(), name))) return slot;
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.used) slot_of(slot.name_view(), slot.hash) = slot;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::string padded_;
};

} // namespace

bool is_usage_time(std::string_view t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !is_ascii_digit(t[i]) : t[i] != want) return false;
    }
    const int year = digits(t.substr(0, 4)), month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2));
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    return digits(t.substr(11, 2)) < 24 && digits(t.substr(14, 2)) < 60 && digits(t.substr(17, 2)) <= 59;
}

std::optional<std::map<std::string, LastUse>> parse_usage_stats(std::optional<std::string_view> text,
                                                                 std::uint32_t user) {
    if (!text || text->size() > max_usage_stats_bytes) return std::nullopt;
    LatestUses uses;
    bool found = false;
    std::optional<std::uint32_t> section;
    const char* p = text->data();
    const char* const end_of_text = p + text->size();
    for (;;) {
        // Most lines of the asked user's section are its uses: indented, and
        // starting with an ASCII character other than the 'u' of a section.
        if (section == user && p != end_of_text) {
            const std::size_t lead = line_indent(p, end_of_text);
            const char first = p + lead < end_of_text ? p[lead] : '\n';
            if (lead > 0 && first != '\n' && first != 'u' && static_cast<unsigned char>(first) < 0x80) {
                if (auto scanned = scan_use_line(p, end_of_text)) {
                    if (scanned->use) uses.add(*scanned->use);
                    p = scanned->end + 1;
                    continue;
                }
            }
        }
        const char* nl =
            p == end_of_text ? nullptr
                             : static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end_of_text - p)));
        const char* end = nl ? nl : end_of_text;
        const std::string_view line(p, static_cast<std::size_t>(end - p));

        // Most lines are indented ASCII: only their first word can open a section.
        const std::size_t lead = ascii_space_run(line);
        if (lead < line.size() && lead > 0 && line[lead] != 'u' && static_cast<unsigned char>(line[lead]) < 0x80) {
            if (section == user) uses.add(line);
        } else if (auto opened = section_user(line)) {
            section = opened;
            found = found || *opened == user;
        } else if (const std::string_view trimmed = trim_white_space(line); !trimmed.empty()) {
            if (trimmed.data() == line.data()) {   // starts with a character that is not white space
                section.reset();
            } else if (section == user) {
                uses.add(line);
            }
        }
        if (!nl) break;
        p = nl + 1;
    }
    if (!found) return std::nullopt;
    return uses.answer();
}

} // namespace vade
