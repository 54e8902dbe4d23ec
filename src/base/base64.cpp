/*
 * Turns bytes into Base64 text, in standard form with padding or URL form without, and reads
 * standard text back strictly. All three encoders share one template that writes into whatever
 * output it is given, so the secret variant fills wiped storage with no plain string in between.
 * Decoding takes groups of four characters and stops at the first bad length, symbol, padding or
 * leftover bit, giving its offset.
 */
#include "base/base64.h"

#include <algorithm>

#include "base/ascii.h"

namespace vade {
namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

template <typename Out>
void encode(std::string_view in, const char* alphabet, bool pad, Out& out) {
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast through unsigned char keeps bytes at or above 0x80 from sign-extending into the
    // high bits of the 24-bit group.
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = in.size() - i;
    if (rest == 0) return;
    // One or two bytes remain, and a missing byte counts as zero: for "M" (0x4D), v is 0x4D0000,
    // giving symbols 19 and 16, "TQ", then "==" with padding.
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[v >> 6 & 63]);
    // One leftover byte needs two "=" and two leftover bytes need one, which keeps the padded
    // length a multiple of four.
    if (pad) {
        if (rest == 1) out.push_back('=');
        out.push_back('=');
    }
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    encode(bytes, standard_alphabet, true, out);
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    encode(bytes, url_alphabet, false, out);
    return out;
}

SecretString base64url_encode_secret(std::string_view bytes) {
    SecretString out;
    encode(bytes, url_alphabet, false, out);
    return out;
}

namespace {

// Only the standard alphabet maps; '-', '_' and '=' give -1.
int standard_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
    std::size_t pad = 0;
    // The length is already a multiple of four, so non-empty text has at least four characters and
    // looking two back stays in range; an "=" before the padding fails later as a bad symbol.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t symbols = last ? 4 - pad : 4;
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (k >= symbols) {
                if (c != '=') return std::unexpected("invalid base64 padding at offset " + std::to_string(i + k));
                v <<= 6;
                continue;
            }
            int d = standard_value(c);
            if (d < 0) return std::unexpected("invalid base64 symbol at offset " + std::to_string(i + k));
            v = v << 6 | static_cast<unsigned>(d);
        }
        // A group of n symbols carries n-1 bytes: "QR==" gives 0x41 but leaves 0x1000 in the low
        // bits, which the check below refuses.
        out.push_back(static_cast<char>(v >> 16 & 0xff));
        if (symbols >= 3) out.push_back(static_cast<char>(v >> 8 & 0xff));
        if (symbols == 4) out.push_back(static_cast<char>(v & 0xff));
        // A canonical encoder leaves the bits below the last whole byte clear.
        if ((symbols == 2 && (v & 0xffff) != 0) || (symbols == 3 && (v & 0xff) != 0))
            return std::unexpected("invalid base64 trailing bits at offset " + std::to_string(i + symbols - 1));
    }
    return out;
}

bool is_base64url_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

} // namespace vade
