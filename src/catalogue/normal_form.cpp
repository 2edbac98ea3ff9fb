/*
 * Turns text into its comparison form by walking it one code point at a time with utf8proc,
 * lower-casing each code point and keeping it only when its category is a letter or a number,
 * re-encoded as UTF-8. Invalid bytes are stepped over one at a time and add nothing, so the loop
 * always advances and ends.
 */
#include "catalogue/normal_form.h"

#include <utf8proc.h>

namespace bipanel {
namespace {

// True for the five letter categories (Lu, Ll, Lt, Lm, Lo) and the three number categories (Nd,
// Nl, No); marks, punctuation, symbols, separators and unassigned code points fall to false. It is
// asked about the lower-cased code point, so the category checked is the one that is kept.
bool isLetterOrNumber(utf8proc_int32_t codepoint) {
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string normalForm(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codepoint = 0;
        // utf8proc_iterate gives the byte length of one well-formed code point, or a value of zero
        // or less for an invalid or truncated sequence.
        utf8proc_ssize_t used = utf8proc_iterate(at, left, &codepoint);
        if (used <= 0) {  // an invalid byte: skip it alone
            used = 1;
        } else {
            const utf8proc_int32_t lower = utf8proc_tolower(codepoint);
            if (isLetterOrNumber(lower)) {
                utf8proc_uint8_t encoded[4];
                // A code point encodes to at most four UTF-8 bytes, so the fixed buffer is enough.
                const utf8proc_ssize_t length = utf8proc_encode_char(lower, encoded);
                result.append(reinterpret_cast<const char*>(encoded),
                              static_cast<std::size_t>(length));
            }
        }
        at += used;
        left -= used;
    }
    return result;
}

}  // namespace bipanel
