// Setting::parse and Setting::label of every catalogue row with any bytes. An accepted value
// lies within 0..limit(); it is the first option whose normal form matches, or else a plain
// decimal number, read here by a parser of this target's own. label names an option exactly
// when the value indexes one, and is the decimal text otherwise.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/normal_form.h"
#include "catalogue/settings.h"
#include "fuzz_check.h"

namespace {

using bipanel::Setting;
using bipanel::fuzz::check;

// An optional sign, then ASCII digits only, fitting 64 bits.
std::optional<int64_t> plainDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The magnitude is held in 128 bits so that multiplying by 10 cannot wrap before the bound
    // check below. The bound is 2^63 rather than INT64_MAX so that "-9223372036854775808" still
    // reaches INT64_MIN.
    unsigned __int128 magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Checking after every digit keeps the magnitude at or below 2^63, so the next multiply
        // stays far inside 128 bits. Leading zeros are accepted: "007" gives 7.
        if (magnitude > (static_cast<unsigned __int128>(1) << 63)) {
            return std::nullopt;
        }
    }
    if (negative) {
        return static_cast<int64_t>(-static_cast<__int128>(magnitude));
    }
    // A positive value may not use the extra unit allowed for negatives, so "9223372036854775808"
    // is rejected here.
    if (magnitude > static_cast<unsigned __int128>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

// Whether the bytes are well-formed UTF-8 without surrogates or code points past U+10FFFF.
bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t codepoint = 0;
        if (lead < 0x80) {
            length = 1;
            codepoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codepoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codepoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codepoint = lead & 0x07;
        } else {
            return false;
        }
        // A lead byte whose continuation bytes run past the end of the text is rejected.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codepoint = codepoint << 6 | (next & 0x3F);
        }
        // The smallest code point each length may carry, indexed by length. It rejects overlong
        // forms, such as a two-byte encoding of a value below 0x80.
        constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codepoint < kSmallest[length] || codepoint > 0x10FFFF ||
            (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Builds its own expected result for parse and compares it with the real one. The model matches
// the input's normal form against each option's normal form, and reads a number from the raw
// bytes.
void checkRow(const Setting& row, std::string_view text, const std::string& wanted) {
    const std::optional<int64_t> parsed = row.parse(text);

    std::optional<int64_t> expected;
    // The loop stops at the first match, so options with the same normal form resolve to the
    // lowest index.
    for (std::size_t index = 0; index < row.options.size() && !expected; ++index) {
        if (bipanel::normalForm(row.options[index]) == wanted) {
            expected = static_cast<int64_t>(index);
        }
    }
    if (!expected) {
        const std::optional<int64_t> number = plainDecimal(text);
        // A number counts only when no option matched, and only within 0..limit(). Negative
        // numbers and numbers past limit() leave the expected result empty.
        if (number && *number >= 0 && *number <= row.limit()) {
            expected = number;
        }
    }
    check(parsed == expected, "parse: the first matching option, else a plain number in range");
    if (parsed) {
        check(*parsed >= 0 && *parsed <= row.limit(), "an accepted value is within 0..limit()");
        check(row.parse(row.label(*parsed)) == parsed, "the label of a value parses back to it");
    }
}

void checkLabel(const Setting& row, int64_t value) {
    const std::string label = row.label(value);
    // The cast to unsigned is compared only after the value is known to be non-negative.
    if (value >= 0 && static_cast<uint64_t>(value) < row.options.size()) {
        check(label == row.options[static_cast<std::size_t>(value)], "label names the option");
    } else {
        check(label == std::to_string(value), "label of an unnamed value is its decimal text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string wanted = bipanel::normalForm(text);
    check(validUtf8(wanted), "the normal form is valid UTF-8");
    check(bipanel::normalForm(wanted) == wanted, "the normal form of a normal form is itself");

    int64_t value = 0;
    // Copies up to the first eight input bytes into the probe value. A shorter input leaves the
    // remaining bytes zero.
    std::memcpy(&value, data, std::min(size, sizeof value));
    for (const Setting& row : bipanel::settings) {
        checkRow(row, text, wanted);
        checkLabel(row, value);
        // The narrowing wraps the value into -128..127, where option indexes and small negatives
        // are likely to fall.
        checkLabel(row, static_cast<int8_t>(value));  // small values, where the options are
    }
    return 0;
}
