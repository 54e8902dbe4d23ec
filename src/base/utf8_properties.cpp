// The Unicode properties of utf8.h, apart from the decoding: these call into
// ICU's library, and a program that only checks and decodes UTF-8 (ICU's
// decoder is inline) does not load it.
#include "base/utf8.h"

#include <unicode/uchar.h>

namespace vade {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

} // namespace vade
