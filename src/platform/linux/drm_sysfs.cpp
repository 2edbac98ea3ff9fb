/*
 * Strict readers of sysfs names and status text. parseNumber underlies both parseConnectorName and
 * parseAdapterName, and every function refuses any text it cannot read exactly, so a malformed
 * entry yields nothing rather than a wrong number.
 */
#include "platform/linux/drm_sysfs.h"

#include <algorithm>
#include <array>

namespace bipanel::sysfs {
namespace {

constexpr std::string_view kCardPrefix = "card";
constexpr std::string_view kAdapterPrefix = "i2c-";
// A type longer than 32 characters is refused, so card0-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-1,
// whose type has 36, is not a connector.
constexpr std::size_t kMaxTypeLength = 32;
constexpr std::array<std::string_view, 3> kInternalTypes = {"eDP", "LVDS", "DSI"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isTypeChar(char c) {
    // Only letters, digits and dashes are allowed, so a slash, dot, space or high byte cannot
    // enter a type.
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

}  // namespace

std::optional<uint32_t> parseNumber(std::string_view digits) {
    // At most seven digits keeps value * 10 + digit inside uint32_t (9999999 fits); the kMaxNumber
    // check then refuses anything above 1048575.
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    if (digits.size() > 1 && digits.front() == '0') {
        return std::nullopt;  // the kernel never writes one; "i2c-07" would name another node
    }
    uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > kMaxNumber) {
        return std::nullopt;
    }
    return value;
}

std::optional<ConnectorName> parseConnectorName(std::string_view name) {
    if (!name.starts_with(kCardPrefix)) {
        return std::nullopt;
    }
    name.remove_prefix(kCardPrefix.size());
    const std::size_t firstDash = name.find('-');
    const std::size_t lastDash = name.rfind('-');
    // The type sits between the first and the last dash and may hold dashes itself (HDMI-A).
    if (firstDash == std::string_view::npos || lastDash <= firstDash + 1) {
        return std::nullopt;
    }
    const std::optional<uint32_t> card = parseNumber(name.substr(0, firstDash));
    const std::optional<uint32_t> index = parseNumber(name.substr(lastDash + 1));
    const std::string_view type = name.substr(firstDash + 1, lastDash - firstDash - 1);
    if (!card || !index || type.size() > kMaxTypeLength ||
        !std::all_of(type.begin(), type.end(), isTypeChar) || type.front() == '-' ||
        type.back() == '-') {
        return std::nullopt;
    }
    return ConnectorName{*card, std::string(type), *index};
}

std::optional<uint32_t> parseAdapterName(std::string_view name) {
    if (!name.starts_with(kAdapterPrefix)) {
        return std::nullopt;
    }
    return parseNumber(name.substr(kAdapterPrefix.size()));
}

bool isInternalType(std::string_view type) {
    return std::find(kInternalTypes.begin(), kInternalTypes.end(), type) != kInternalTypes.end();
}

bool readsConnected(std::string_view status) {
    constexpr std::string_view kWhitespace = " \t\n\v\f\r";
    const std::size_t end = status.find_last_not_of(kWhitespace);
    // Only the exact text "connected" is accepted once trailing whitespace is cut; leading space,
    // other letter case, an embedded NUL or a second line all fail.
    return end != std::string_view::npos && status.substr(0, end + 1) == "connected";
}

}  // namespace bipanel::sysfs
