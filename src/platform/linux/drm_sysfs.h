#pragma once
// Reading the kernel's DRM connector names and files. Each function takes untrusted text (a
// directory entry's name, a file's bytes) and answers nothing rather than guessing.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bipanel::sysfs {

// Card, adapter and connector numbers above this are refused. i2c-dev numbers its nodes by
// minor, so no adapter at or above 2^20 can have one; the same bound serves the others.
inline constexpr uint32_t kMaxNumber = (1u << 20) - 1;

// A connector entry of /sys/class/drm: card<card>-<type>-<index>, e.g. card1-HDMI-A-2.
// The order is card number, then type, then index, numbers compared as numbers.
struct ConnectorName {
    uint32_t card;
    std::string type;
    uint32_t index;
    friend std::strong_ordering operator<=>(const ConnectorName&, const ConnectorName&) = default;
    friend bool operator==(const ConnectorName&, const ConnectorName&) = default;
};

// Nothing for anything but a connector name: card0, renderD128, version, stray files.
std::optional<ConnectorName> parseConnectorName(std::string_view name);

// The number N of an adapter named i2c-N.
std::optional<uint32_t> parseAdapterName(std::string_view name);

// A decimal number: digits only, no sign, no leading zero, at most kMaxNumber.
std::optional<uint32_t> parseNumber(std::string_view digits);

// Whether a connector of this type drives a built-in panel (eDP, LVDS, DSI).
bool isInternalType(std::string_view type);

// Whether a connector's status file says "connected", ignoring trailing whitespace.
bool readsConnected(std::string_view status);

}  // namespace bipanel::sysfs
