#include "android/usage_stats.h"

#include <immintrin.h>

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

// YYYY-MM-DD HH:MM:SS from the year 2000 on, a real day and a real time of day.
[[gnu::always_inline]] inline bool usage_time(std::string_view t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !is_ascii_digit(t[i]) : t[i] != want) return false;
    }
    const int year = digits(t.substr(0, 4)), month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2));
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    return digits(t.substr(11, 2)) < 24 && digits(t.substr(14, 2)) < 60 && digits(t.substr(17, 2)) <= 59;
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

// The line starting at `p` is plainly a use's, as most lines of a section
// are: indented, and starting with an ASCII character other than the 'u' of
// a section.
bool opens_use(const char* p, const char* end) {
    if (end - p > 16) {
        // Nearly always: an indent of spaces, then a byte that is neither
        // white space nor a control byte.
        const auto lead = std::countr_one(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                                                   _mm_set1_epi8(' ')))));
        const auto first = static_cast<unsigned char>(p[lead]);
        if (lead > 0 && first > ' ' && first < 0x80 && first != 'u') return true;
    }
    if (p == end) return false;
    const std::size_t lead = line_indent(p, end);
    const char first = p + lead < end ? p[lead] : '\n';
    return lead > 0 && first != '\n' && first != 'u' && static_cast<unsigned char>(first) < 0x80;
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

// Where the word from `p` ends (white space or `end`) in text known to be
// ASCII.
const char* word_end_in_ascii(const char* p, const char* const end) {
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The space and the control bytes, white space or not.
        for (auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x21)))); low != 0;
             low &= low - 1)
            if (is_ascii_space(p[std::countr_zero(low)])) return p + std::countr_zero(low);
    }
    for (; p < end; ++p)
        if (is_ascii_space(*p)) break;
    return p;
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

// A short key's hash, eight bytes at a time: package names are a few dozen
// bytes. Each word is multiplied on its own, so the products do not wait on
// one another; the last step mixes their high bits into the low ones that
// pick a slot.
struct NameHash {
    std::size_t operator()(std::string_view name) const {
        constexpr std::uint64_t mul = 0x9E3779B97F4A7C15ull;
        const char* const p = name.data();
        const std::size_t n = name.size();
        std::uint64_t h = n * mul;
        std::size_t i = 0;
        // A name is a few words: vector code for long ones would only keep
        // registers busy that the reading around it needs.
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
        for (; i + 8 <= n; i += 8) h ^= (load64(p + i) + i) * mul;
        // The last word is read whole, overlapping the one before it, rather
        // than copied byte by byte into a word the load would then wait for;
        // a shorter name by its first and last four bytes, or its first,
        // middle and last.
        std::uint64_t tail = 0;
        if (n >= 8)
            tail = load64(p + n - 8);
        else if (n >= 4)
            tail = load32(p) | std::uint64_t{load32(p + n - 4)} << 32;
        else if (n > 0)
            tail = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                   static_cast<unsigned char>(p[n - 1]) << 16;
        h ^= (tail + i) * mul;
        h = (h ^ (h >> 32)) * mul;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// 64 bytes of the dump in four 16-byte vectors, which every x86-64
// processor has: a bit per byte of what they hold.
struct NarrowStep {
    __m128i b[4];

    explicit NarrowStep(const char* p) {
        for (int k = 0; k < 4; ++k) b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    static std::uint64_t at(int k, int mask) { return std::uint64_t{static_cast<std::uint16_t>(mask)} << (16 * k); }
    std::uint64_t equal(char c) const {
        std::uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= at(k, _mm_movemask_epi8(_mm_cmpeq_epi8(b[k], _mm_set1_epi8(c))));
        return bits;
    }
    // A byte over 0x7F is rare: whether the step holds one is told once for
    // all 64, and where only then.
    bool any_high() const {
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(b[0], b[1]), _mm_or_si128(b[2], b[3]))) != 0;
    }
    std::uint64_t high() const {
        std::uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= at(k, _mm_movemask_epi8(b[k]));
        return bits;
    }
};

// The same in two 32-byte vectors, on a processor that has them: half the
// instructions for each 64 bytes.
struct WideStep {
    __m256i b[2];

    [[gnu::target("avx2")]] explicit WideStep(const char* p) {
        for (int k = 0; k < 2; ++k) b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    }
    [[gnu::target("avx2")]] static std::uint64_t at(int k, int mask) {
        return std::uint64_t{static_cast<std::uint32_t>(mask)} << (32 * k);
    }
    [[gnu::target("avx2")]] std::uint64_t equal(char c) const {
        return at(0, _mm256_movemask_epi8(_mm256_cmpeq_epi8(b[0], _mm256_set1_epi8(c)))) |
               at(1, _mm256_movemask_epi8(_mm256_cmpeq_epi8(b[1], _mm256_set1_epi8(c))));
    }
    [[gnu::target("avx2")]] bool any_high() const { return _mm256_movemask_epi8(_mm256_or_si256(b[0], b[1])) != 0; }
    [[gnu::target("avx2")]] std::uint64_t high() const {
        return at(0, _mm256_movemask_epi8(b[0])) | at(1, _mm256_movemask_epi8(b[1]));
    }
};

// The processor runs the 32-byte vectors' reading.
bool has_wide_steps() {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2");
    return wide;
}

// What the '=' signs of a line of plain ASCII have told so far, read in the
// line's order. Every word and key looked for holds a sign, and the line's
// only white space is ASCII, so its signs are all that is read.
//
// The key checks read the text past a sign before the line's end is known: a
// key's letters and a foreground type hold no line end, and a line end is
// white space, so what they find is what the line alone gives. They read the
// four bytes before the line's start too, which must be there, the last of
// them white space: white space is no key's letter, so a key found starts in
// the line.
struct LineKeys {
    const char* name_sign = nullptr;    // of the first word `package=`
    const char* event_time = nullptr;   // of the first `time="`
    const char* used_time = nullptr;    // of the first `lastTimeUsed="`
    bool foreground = false;            // a word is `type=` a foreground type

    // Reads the sign at `q`, in a text from `text_begin` to `text_end`; true
    // once the line's package, its foreground type and its time are seen:
    // the signs after them could change none of them.
    [[gnu::always_inline]] bool see(const char* const q, const char* const text_begin, const char* const text_end) {
        // Every key looked for is at least four letters: its last four tell which it can be.
        switch (load32(q - 4)) {
        case word32("kage"):
            if (!name_sign && load32(q - 7) == word32("pack") && is_ascii_space(q[-8])) name_sign = q;
            break;
        case word32("type"):
            if (!foreground && is_ascii_space(q[-5])) {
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
            if (!event_time && text_end - q > 1 && q[1] == '"') event_time = q;
            break;
        case word32("Used"):
            // Twelve bytes that start before the line hold its white space: no key.
            if (!used_time && text_end - q > 1 && q[1] == '"' && q - text_begin >= 12 &&
                load64(q - 12) == word64("lastTime"))
                used_time = q;
            return false;
        default:
            return false;
        }
        return foreground && name_sign && event_time;
    }

    // The use the line ending at `end` records, once all its signs are read:
    // the time is the 19 characters quoted after its key.
    [[gnu::always_inline]] std::optional<LineUse> use(const char* const end) const {
        const char* const time = foreground ? event_time : used_time;
        if (!name_sign || !time || end - time < 22 || time[1] != '"' || time[21] != '"') return std::nullopt;
        const char* const name = name_sign + 1;
        const std::string_view at(time + 2, 19);
        return LineUse{{name, static_cast<std::size_t>(word_end_in_ascii(name, end) - name)}, at, foreground};
    }
};

// The line starting at `begin`, in a text from `text_begin` to `text_end`,
// read in one pass that finds its end and its '=' signs together, 64 bytes at
// a time: its end, with what its signs tell in `keys`. None when the line is
// not read this way: it has a byte that is not ASCII, or a 64-byte step
// before its end would pass the text's end. The four bytes before `begin`
// must be in the text, the last of them white space.
template <class Step>
[[gnu::always_inline]] inline const char* scan_line(const char* const begin, const char* const text_begin,
                                                    const char* const text_end, LineKeys& keys) {
    bool settled = false;
    for (const char* chunk = begin;; chunk += 64) {
        if (text_end - chunk < 64) return nullptr;
        const Step step(chunk);
        const std::uint64_t ends = step.equal('\n');
        // The marks before the line's end; all of them when it ends later.
        const std::uint64_t in_line = (ends & -ends) - 1;
        if (step.any_high() && (step.high() & in_line) != 0) return nullptr;
        if (!settled)
            for (std::uint64_t signs = step.equal('=') & in_line; signs != 0; signs &= signs - 1)
                if ((settled = keys.see(chunk + std::countr_zero(signs), text_begin, text_end))) break;
        if (ends) return chunk + std::countr_zero(ends);
    }
}

// From `p`, a line's start in a section not asked for, the start of the
// first line that could open or close a section: the lines before it are
// plainly a use's, and their ends are found 64 bytes at a time. A line whose
// end is in the text's last 64 bytes is left to the line-by-line reading.
template <class Step>
[[gnu::always_inline]] inline const char* skip_uses_with(const char* p, const char* const text_end) {
    while (opens_use(p, text_end)) {
        for (const char* chunk = p;; chunk += 64) {
            if (text_end - chunk < 64) return p;
            if (const std::uint64_t ends = Step(chunk).equal('\n')) {
                p = chunk + std::countr_zero(ends) + 1;
                break;
            }
        }
    }
    return p;
}

[[gnu::target("avx2,bmi,bmi2")]] const char* skip_uses_wide(const char* p, const char* text_end) {
    return skip_uses_with<WideStep>(p, text_end);
}

// Package names compared eight bytes at a time: they share long prefixes.
// The last word is read whole, overlapping the one before it.
struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        if (a.size() < 8) return a == b;
        const std::size_t last = a.size() - 8;
        for (std::size_t i = 0; i < last; i += 8)
            if (load64(a.data() + i) != load64(b.data() + i)) return false;
        return load64(a.data() + last) == load64(b.data() + last);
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
        if (auto use = use_of(line)) add(*use, static_cast<std::uint32_t>(NameHash{}(use->name)));
    }

    // The use of a line the one-pass reading was not given: copied after a
    // little white space and before a line end and room for its last 64
    // bytes, the line is read the same way, and one that is not plain ASCII
    // by its words.
    std::optional<LineUse> use_of(std::string_view line) {
        padded_.assign(4, ' ').append(line).append(65, '\n');
        const char* const begin = padded_.data() + 4;
        LineKeys keys;
        const char* const end = scan_line<NarrowStep>(begin, padded_.data(), padded_.data() + padded_.size(), keys);
        if (!end) return unicode_use_of(line);
        const auto use = keys.use(end);
        if (!use) return std::nullopt;
        const auto in_line = [&](std::string_view part) {
            return line.substr(static_cast<std::size_t>(part.data() - begin), part.size());
        };
        return LineUse{in_line(use->name), in_line(use->at), use->foreground};
    }

    // The use lines from `p`, a line's start in the asked user's section of
    // a text from `text_begin` to `text_end`, each read in one pass. Stops at
    // the first line that is not plainly a use's or is not read that way,
    // and returns its start, for the line-by-line reading. The four bytes
    // before `p` must be in the text, the last of them white space. `wide`:
    // with 32-byte vectors.
    const char* read_uses(const char* p, const char* text_begin, const char* text_end, bool wide) {
        return wide ? read_uses_wide(p, text_begin, text_end) : read_uses_with<NarrowStep>(p, text_begin, text_end);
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
    // An open table of a power-of-two size, kept at most half full:
    // a lookup per line, with no division and no node to chase, and nearly
    // always in the slot its hash picks. A slot is a few words pointing into
    // the dump, so a few hundred packages' table is 48 KB; the name it points
    // at is the package's first sighting, which stays there.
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

    template <class Step>
    [[gnu::always_inline]] const char* read_uses_with(const char* p, const char* const text_begin,
                                                      const char* const text_end) {
        // Each use is added once the next line is read, so the slot its name
        // is looked for in first has been asked for from memory meanwhile.
        LineUse waiting;
        std::uint32_t waiting_hash = 0;
        bool has_waiting = false;
        while (opens_use(p, text_end)) {
            LineKeys keys;
            const char* const end = scan_line<Step>(p, text_begin, text_end, keys);
            if (!end) break;
            // A longer name is no package's, and is not worth its hash.
            if (const auto use = keys.use(end); use && use->name.size() <= max_package_name_bytes) {
                const auto hash = static_cast<std::uint32_t>(NameHash{}(use->name));
                __builtin_prefetch(&slots_[hash & mask_]);
                if (has_waiting) add(waiting, waiting_hash);
                waiting = *use;
                waiting_hash = hash;
                has_waiting = true;
            }
            p = end + 1;
        }
        if (has_waiting) add(waiting, waiting_hash);
        return p;
    }

    [[gnu::target("avx2,bmi,bmi2")]] const char* read_uses_wide(const char* p, const char* text_begin,
                                                                const char* text_end) {
        return read_uses_with<WideStep>(p, text_begin, text_end);
    }

    // Inlined into the one-pass reading, so its vectors are not saved and
    // restored around a call once a line; a package's first use is the call.
    [[gnu::always_inline]] void add(const LineUse& use, std::uint32_t hash) {
        // A longer name is no package's, and could not be told by its size here.
        if (use.name.size() > max_package_name_bytes) return;
        Slot& slot = slot_of(use.name, hash);
        if (!slot.used) {
            first_use(slot, use, hash);
        } else if (earlier(slot.time(), use.at) && usage_time(use.at)) {
            // A later time that is no time at all leaves the use as it was.
            slot.at = use.at.data();
            slot.foreground = use.foreground;
        }
    }

    [[gnu::noinline]] void first_use(Slot& slot, const LineUse& use, std::uint32_t hash) {
        if (!is_valid_package_name(use.name) || !usage_time(use.at)) return;
        slot = Slot{use.name.data(), use.at.data(), hash, static_cast<std::uint16_t>(use.name.size()), use.foreground,
                    true};
        if (++count_ * 2 > mask_ + 1) grow();
    }

    Slot& slot_of(std::string_view name, std::uint32_t hash) {
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && NameEqual{}(slot.name_view(), name))) return slot;
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old)
            if (slot.used) slot_of(slot.name_view(), slot.hash) = slot;
    }

    std::vector<Slot> slots_ = std::vector<Slot>(2048);
    std::size_t mask_ = 2047;
    std::size_t count_ = 0;
    std::string padded_;
};

std::optional<std::map<std::string, LastUse>> parse(std::optional<std::string_view> text, std::uint32_t user,
                                                     bool wide) {
    if (!text || text->size() > max_usage_stats_bytes) return std::nullopt;
    LatestUses uses;
    bool found = false;
    std::optional<std::uint32_t> section;
    const char* p = text->data();
    const char* const end_of_text = p + text->size();
    for (;;) {
        // Most lines of a section are uses: the asked user's are read in one
        // pass, the others' passed over; this reading goes on from the first
        // line that is not. The asked section's own line is before them.
        if (section == user)
            p = uses.read_uses(p, text->data(), end_of_text, wide);
        else
            p = wide ? skip_uses_wide(p, end_of_text) : skip_uses_with<NarrowStep>(p, end_of_text);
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

} // namespace

bool is_usage_time(std::string_view t) { return usage_time(t); }

std::optional<std::map<std::string, LastUse>> parse_usage_stats(std::optional<std::string_view> text,
                                                                 std::uint32_t user) {
    return parse(text, user, has_wide_steps());
}

std::optional<std::map<std::string, LastUse>> parse_usage_stats_narrow(std::optional<std::string_view> text,
                                                                        std::uint32_t user) {
    return parse(text, user, false);
}

} // namespace vade
