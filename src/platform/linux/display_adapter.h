#pragma once
// Which I2C adapters are display buses. udev asks this, through bipanel-display-i2c, for every
// i2c-dev node, and gives the user at the seat access only to the nodes of display buses: the
// adapters that an external DRM connector names as its DDC or AUX channel, the ones Bipanel
// opens, and the adapters of DisplayPort MST ports. Every other adapter below a GPU (a power
// controller's, a fan's, an EEPROM's) and every bus the answer cannot be sure of stays root's.
//
// Reads sysfs only; nothing here touches a bus.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bipanel {

struct DisplayAdapter {
    // The connector that names the adapter (card0-HDMI-A-1), or "DPMST" for an MST port's.
    std::string connector;
};

// The i2c-dev node at devpath, a path below sysRoot as udev spells it
// (/devices/pci0000:00/0000:00:02.0/i2c-4/i2c-dev/i2c-4), when it serves a display; nothing
// for any other node, and for a devpath that does not name an i2c-dev node.
std::optional<DisplayAdapter> displayAdapterOf(const std::filesystem::path& sysRoot,
                                               std::string_view devpath);

}  // namespace bipanel
