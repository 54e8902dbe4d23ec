#include "android/usage_stats.h"

#include <emmintrin.h>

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


// The bytes before `at` in `line` are `word`. Byte by byte: the words are a
// few letters, shorter than a call to memcmp.
bool ends_at(std::string_view line, std::size_t at, std::string_view word) {
    if (at < word.size()) return false;
    const char* p = line.data() + at - word.size();
    for (std::size_t i = 0; i < word.size(); ++i)
        if (p[i] != word[i]) return false;
    return true;
}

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

// `at` starts a word: the line's start or white space before it (ASCII lines only).
bool starts_word(std::string_view line, std::size_t at) { return at == 0 || is_ascii_space(line[at - 1]); }

constexpr std::string_view package_key = "package";
constexpr std::string_view type_key = "type";
constexpr std::string_view foreground_types[] = {"ACTIVITY_RESUMED", "MOVE_TO_FOREGROUND"};
constexpr std::string_view event_time_key = "time";
constexpr std::string_view used_time_key = "lastTimeUsed";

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

// Sixteen bytes of a line read at `p`, and what to do with each 16-bit mask
// taken of them (`mask >> shift & keep`) for it to flag the bytes from `p` to
// the line's end. A line's last bytes are read as the sixteen that end it
// when the line is that long, so nothing past it is touched, and with no copy
// whose bytes the load would wait for.
struct Sixteen {
    __m128i bytes;
    unsigned shift = 0;
    unsigned keep = 0xFFFF;

    Sixteen(const char* p, const char* begin, const char* end) {
        const auto left = static_cast<unsigned>(end - p);
        if (left >= 16) {
            bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else if (end - begin >= 16) {
            bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
            shift = 16 - left;
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, p, left);
            bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            keep = (1u << left) - 1;
        }
    }

    unsigned flags(__m128i found) const { return static_cast<unsigned>(_mm_movemask_epi8(found)) >> shift & keep; }
};

// Where the word from `from` ends (white space or the line's end), or none
// when a byte before that is not ASCII.
std::optional<std::size_t> ascii_word_end(std::string_view line, std::size_t from) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    for (const char* p = begin + from; p < end; p += 16) {
        const Sixteen at(p, begin, end);
        // Flags the control bytes, the space, and the bytes over 0x7F (negative as signed).
        for (unsigned low = at.flags(_mm_cmplt_epi8(at.bytes, _mm_set1_epi8(0x21))); low != 0; low &= low - 1) {
            const char c = p[std::countr_zero(low)];
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            if (is_ascii_space(c)) return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(low));
        }
    }
    return line.size();
}

std::optional<LineUse> unicode_use_of(std::string_view line);

// Lines of plain ASCII, nearly all of a dump, are read at their '=' signs
// only, sixteen bytes at a time: every word and key looked for holds one, and
// their only white space is ASCII. The same bytes tell whether the line is
// ASCII; before an answer is given, one that is not goes to the Unicode
// reading, which gives the same answer for any line this one could. Once a
// line's package, foreground type and time are seen the rest of it is not
// read: other characters there could change none of them, since the package
// name's own bytes are checked as it is taken.
std::optional<LineUse> ascii_use_of(std::string_view line) {
    std::optional<std::string_view> name;
    bool foreground = false;
    std::size_t event_time = std::string_view::npos, used_time = std::string_view::npos;
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    // Every byte read so far, or-ed: its high bit tells whether one was not ASCII.
    __m128i read = _mm_setzero_si128();
    const auto ascii_so_far = [&read] { return _mm_movemask_epi8(read) == 0; };
    for (const char* p = begin; p < end; p += 16) {
        unsigned signs;
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            read = _mm_or_si128(read, bytes);
            signs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
        } else {
            const Sixteen at(p, begin, end);
            read = _mm_or_si128(read, at.bytes);
            signs = at.flags(_mm_cmpeq_epi8(at.bytes, _mm_set1_epi8('=')));
        }
        for (; signs != 0; signs &= signs - 1) {
            const auto eq = static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(signs));
            if (!name && ends_at(line, eq, package_key) && starts_word(line, eq - package_key.size())) {
                const auto to = ascii_word_end(line, eq + 1);
                if (!to) return unicode_use_of(line);
                name = line.substr(eq + 1, *to - eq - 1);
            } else if (!foreground && ends_at(line, eq, type_key) && starts_word(line, eq - type_key.size())) {
                for (auto type : foreground_types) {
                    const std::size_t after = eq + 1 + type.size();
                    foreground = foreground || (line.substr(eq + 1).starts_with(type) &&
                                                (after == line.size() || is_ascii_space(line[after])));
                }
            }
            // The first `time="` and `lastTimeUsed="` anywhere, words or not.
            if (eq + 1 < line.size() && line[eq + 1] == '"') {
                if (event_time == std::string_view::npos && ends_at(line, eq, event_time_key)) event_time = eq;
                if (used_time == std::string_view::npos && ends_at(line, eq, used_time_key)) used_time = eq;
            }
            // An event's line is settled once its package, its foreground type
            // and its time are seen: only the first of each counts.
            if (foreground && name && event_time != std::string_view::npos) {
                if (!ascii_so_far()) return unicode_use_of(line);
                return settled_use(line, *name, foreground, event_time);
            }
        }
    }
    if (!ascii_so_far()) return unicode_use_of(line);
    if (!name) return std::nullopt;
    return settled_use(line, *name, foreground, foreground ? event_time : used_time);
}

// The same for a line with other characters, split at Unicode white space.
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

// The use a line of the user's section records, if it records one. The
// package name is checked by the caller, once per package, and the time only
// when it would be kept.
std::optional<LineUse> use_of(std::string_view line) { return ascii_use_of(line); }

// A short key's hash, eight bytes at a time: package names are a few dozen
// bytes. Each word is multiplied on its own, so the products do not wait on
// one another; the last step mixes their high bits into the low ones that
// pick a slot.
struct NameHash {
    std::size_t operator()(std::string_view name) const {
        constexpr std::uint64_t mul = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = name.size() * mul;
        std::size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, name.data() + i, 8);
            h ^= (word + i) * mul;
        }
        // The last word is read whole, overlapping the one before it, rather
        // than copied byte by byte into a word the load would then wait for.
        std::uint64_t tail = 0;
        if (name.size() >= 8)
            std::memcpy(&tail, name.data() + name.size() - 8, 8);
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
        for (; i + 8 <= a.size(); i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) return false;
        }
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
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + at, 8);
        std::memcpy(&y, b.data() + at, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    return false;
}

// The latest use per package, keyed by views into the dump: nothing is
// copied until the answer is built.
class LatestUses {
public:
    void add(std::string_view line) {
        auto use = use_of(line);
        if (!use) return;
        if (slots_.empty()) slots_.resize(1024);
        const std::size_t hash = NameHash{}(use->name);
        Slot& slot = slot_of(use->name, hash);
        if (!slot.used) {
            if (!is_valid_package_name(use->name) || !is_usage_time(use->at)) return;
            slot = Slot{hash, *use, true};
            if (++count_ * 2 > slots_.size()) grow();
        } else if (earlier(slot.use.at, use->at) && is_usage_time(use->at)) {
            // A later time that is no time at all leaves the use as it was.
            slot.use = *use;
        }
    }

    std::map<std::string, LastUse> answer() const {
        std::map<std::string, LastUse> out;
        for (const Slot& slot : slots_)
            if (slot.used)
                out.emplace(std::string(slot.use.name),
                            LastUse{std::string(slot.use.at), slot.use.foreground ? "activity" : "usage-stats"});
        return out;
    }

private:
    // An open table of a power-of-two size, kept at most half full: a lookup
    // per line, with no division and no node to chase.
    struct Slot {
        std::size_t hash = 0;
        LineUse use;
        bool used = false;
    };

    Slot& slot_of(std::string_view name, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && NameEqual{}(slot.use.name, name))) return slot;
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.used) slot_of(slot.use.name, slot.hash) = slot;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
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
