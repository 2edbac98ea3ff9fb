#pragma once
// What sysfs says about the machine's displays: every DRM connector with its status, EDID and
// the I2C adapters it names, and every device that drives connectors or is a PCI display
// controller, with the adapters registered directly below it. Reading it touches no bus.
//
// Layouts served (tests/linux_trees has one of each, with the kernel functions behind them):
// a connector's `ddc` link names its DDC adapter; a DisplayPort connector's AUX adapter is an
// `i2c-N` directory inside it; drivers whose connectors name no adapter (NVIDIA's, nouveau
// for HDMI and DVI, every DisplayPort MST connector) register their display buses directly
// below the GPU's PCI function.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/drm_sysfs.h"

namespace bipanel::sysfs {

struct Adapter {
    uint32_t number;   // i2c-N
    std::string name;  // the adapter's `name` attribute, trailing newline removed
};

struct Connector {
    std::string name;  // e.g. card1-DP-2
    ConnectorName parsed;
    bool connected = false;
    bool internal = false;
    std::vector<uint8_t> edid;        // the first EDID block the kernel read, or empty
    std::vector<uint32_t> adapters;   // its own adapters, in the order they are tried
    std::optional<uint32_t> ddcLink;  // the one of them its `ddc` link names; the rest are AUX
    std::string device;               // sysfs path of the device that drives it; may be empty
};

struct Device {
    std::string path;                // sysfs path, e.g. /sys/devices/pci0000:00/0000:01:00.0
    std::string name;                // its last component, e.g. 0000:01:00.0
    std::string driver;              // the bound driver, its uevent's DRIVER; may be empty
    bool displayController = false;  // a PCI function of class 0x03xxxx
    std::vector<Adapter> adapters;   // the i2c-N directories directly below it, by number
};

struct Topology {
    std::vector<Connector> connectors;  // by card, type and index
    std::vector<Device> devices;        // by path
    bool i2cDevLoaded = false;          // the i2c-dev class exists

    const Device* device(std::string_view path) const;
    const Connector* connector(std::string_view name) const;
    // Whether any connector, in any state, names the adapter as its own.
    bool claimed(uint32_t adapter) const;
};

// Reads the topology below `sysRoot` (normally /sys). Unreadable or malformed entries are
// left out; nothing throws.
Topology scan(const std::filesystem::path& sysRoot);

// Whether a driver gives this name to the display buses it registers below the GPU instead of
// linking them from connectors: NVIDIA's "NVIDIA i2c adapter N at B:S.F", nouveau's "nvkm-…",
// and an MST port's "DPMST". Never the SMU's, a USB-C controller's or an SMBus.
bool isDisplayBusName(std::string_view name);

}  // namespace bipanel::sysfs
