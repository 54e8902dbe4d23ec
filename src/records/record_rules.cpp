/*
 * Checks the text fields of saved records and repair orders, and builds a repair order's listed
 * title. Each check decodes the text as UTF-8, counts decoded characters against a fixed cap and
 * rejects control characters. order_fields runs bounded_text on two members, and those lengths are
 * counted after trimming. title_and_target_ok counts lengths on the untrimmed text and trims only
 * to test for emptiness. repair_order_title just joins its inputs and checks nothing.
 */
#include "records/record_rules.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace vade {
namespace {

constexpr std::size_t max_customer = 160;
constexpr std::size_t max_order_number = 64;
constexpr std::size_t max_title = 240;
constexpr std::size_t max_target = 256;

bool has_control(const Utf8Text& d) {
    for (char32_t c : d.chars)
        if (is_control_char(c)) return true;
    return false;
}

// A field of the order that is a text within bounds once trimmed.
std::optional<std::string> bounded_text(const json& data, const char* key, std::size_t max) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    std::string trimmed(trim_white_space(it->get_ref<const std::string&>()));
    auto d = decode_utf8(trimmed);
    // The count is of decoded characters after trimming, so "  ab  " counts 2. A field of only
    // white space is empty once trimmed and fails.
    if (!d || d->chars.empty() || d->chars.size() > max || has_control(*d)) return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<OrderFields> order_fields(const json& data) {
    if (!data.is_object()) return std::nullopt;
    auto customer = bounded_text(data, "customer", max_customer);
    auto number = bounded_text(data, "orderNumber", max_order_number);
    if (!customer || !number) return std::nullopt;
    return OrderFields{std::move(*customer), std::move(*number)};
}

bool title_and_target_ok(std::string_view title, std::string_view target) {
    auto t = decode_utf8(title);
    auto g = decode_utf8(target);
    if (!t || !g) return false;
    if (t->chars.size() > max_title || g->chars.size() > max_target) return false;
    if (has_control(*t) || has_control(*g)) return false;
    // A title of only spaces passes the length and control checks above, and is refused only here.
    return !trim_white_space(title).empty();
}

std::string repair_order_title(std::string_view number, std::string_view customer) {
    bool starts_with_os = false;
    // Example: "os-12" begins with 'o' and 's' followed by '-', which is not alphabetic, so no
    // prefix is added. "OSX1" has an alphabetic third character, so the result is "OS OSX1 · …".
    if (auto d = decode_utf8(number); d && d->chars.size() >= 2) {
        char32_t a = d->chars[0], b = d->chars[1];
        starts_with_os = (a == 'O' || a == 'o') && (b == 'S' || b == 's') &&
                         (d->chars.size() == 2 || !is_alphabetic(d->chars[2]));
    }
    std::string title = starts_with_os ? "" : "OS ";
    title.append(number);
    // The separator is a space, U+00B7 MIDDLE DOT and a space: three characters.
    title.append(" \u00B7 ");
    title.append(customer);
    return title;
}

} // namespace vade
