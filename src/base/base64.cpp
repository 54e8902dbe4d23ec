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
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[v >> 6 & 63]);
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

bool is_base64url_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

} // namespace vade
