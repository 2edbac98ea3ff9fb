/*
 * Gives Setting its text behaviour: the section header of a Group, the largest accepted value, a
 * value's label and the parsing of user text. parse first looks for an option whose normal form
 * equals the text's, then falls back to a strict decimal integer bounded by limit(). Because names
 * are checked first, a text that normalizes to an option name wins over reading it as a number.
 */
#include "catalogue/setting.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "catalogue/normal_form.h"

namespace bipanel {
namespace {

// A plain decimal integer: an optional single sign, then ASCII digits only, fitting 64 bits.
std::optional<int64_t> parseInteger(std::string_view text) {
    // The sign is stripped only to check that the rest is one or more ASCII digits; this rejects
    // "", "+", "++5", "+-5", "0x10", spaces and non-ASCII digits before from_chars sees them.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading '-' but not a '+'.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars reports result_out_of_range for numbers past 64 bits, such as
    // "9223372036854775808", and that becomes nothing rather than a clipped value.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::string_view Setting::Group::rawValue() const {
    switch (value_) {
        case pbp:
            return "PIP/PBP";
        case picture:
            return "Picture";
        case system:
            return "System";
    }
    // Reached only for a value outside the three cases, which gives an empty header.
    return {};
}

Setting::Setting(std::string id_, std::string title_, Group group_, Control control_,
                 std::vector<std::string> options_, int64_t max_,
                 std::optional<std::string> submenu_, Conversion toDevice_, Conversion fromDevice_)
    : id(std::move(id_)),
      title(std::move(title_)),
      group(group_),
      control(control_),
      options(std::move(options_)),
      max(max_),
      submenu(std::move(submenu_)),
      toDevice(toDevice_),
      fromDevice(fromDevice_) {}

// For a row with options this is the last index, so gamma's six options give 5; a row without
// options uses max, such as 100 for brightness or 10 for sharpness.
int64_t Setting::limit() const {
    return options.empty() ? max : static_cast<int64_t>(options.size()) - 1;
}

std::string Setting::label(int64_t value) const {
    // The value is checked to be non-negative before the unsigned cast, so negative values and
    // values past the last option both fall to their decimal text, for example 9 on picture-mode
    // gives "9".
    if (value >= 0 && static_cast<uint64_t>(value) < options.size()) {
        return options[static_cast<std::size_t>(value)];
    }
    return std::to_string(value);
}

std::optional<int64_t> Setting::parse(std::string_view text) const {
    // Example: on osd-transparency "20" normalizes to "20", which matches "20%", so the result is
    // index 1, not the number 20; "3" matches no name and is read as the bare index 3.
    const std::string wanted = normalForm(text);
    for (std::size_t index = 0; index < options.size(); ++index) {
        if (normalForm(options[index]) == wanted) {
            return static_cast<int64_t>(index);
        }
    }
    const std::optional<int64_t> number = parseInteger(text);
    // The number is then bounded to 0..limit(), so "100" on osd-transparency, whose limit is 4,
    // gives nothing.
    if (!number || *number < 0 || *number > limit()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace bipanel
