#include "cli/terminal_text.h"

#include <utf8proc.h>

#include <cstdio>

namespace bipanel {
namespace {

// Controls, format characters, line and paragraph separators, surrogates and unassigned code
// points count as not printing; every other category is kept.
bool prints(utf8proc_int32_t codepoint) {
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CN:
            return false;
        default:
            return true;
    }
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    // Sixteen bytes hold the longest escape: "\U" plus eight hex digits plus the terminating NUL.
    char escape[16];
    const int length = std::snprintf(escape, sizeof escape, format, value);
    out.append(escape, static_cast<std::size_t>(length));
}

}  // namespace

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(at, left, &codepoint);
        // A decoding error consumes one byte only, so a cut sequence such as E2 82 becomes
        // "\xe2\x82" and any valid text after it is still decoded.
        if (length < 0) {
            appendEscape(out, "\\x%02x", *at);  // not UTF-8: one byte at a time
            ++at;
            --left;
            continue;
        }
        if (prints(codepoint)) {
            out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
        } else if (codepoint < 0x80) {
            appendEscape(out, "\\x%02x", static_cast<unsigned>(codepoint));
        } else if (codepoint <= 0xFFFF) {
            appendEscape(out, "\\u%04x", static_cast<unsigned>(codepoint));
        } else {
            appendEscape(out, "\\U%08x", static_cast<unsigned>(codepoint));
        }
        at += length;
        left -= length;
    }
    return out;
}

}  // namespace bipanel
