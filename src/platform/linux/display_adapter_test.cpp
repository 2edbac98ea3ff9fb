#include "platform/linux/display_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGpu = "/devices/pci0000:00/0000:01:00.0";
constexpr const char* kSecondGpu = "/devices/pci0000:00/0000:02:00.0";
constexpr const char* kChipset = "/devices/pci0000:00/0000:00:1f.4";

// A scratch sysfs laid out as the kernel's: devices below devices/, class/drm and
// class/i2c-dev holding relative links to them. Removed when dropped.
class Sysfs {
  public:
    Sysfs() {
        fs::create_directories(root_ / "class/drm");
        fs::create_directories(root_ / "class/i2c-dev");
    }

    const fs::path& root() const { return root_; }

    // Adapter i2c-N named `name` below the device at `parent`, with its i2c-dev node.
    // Returns the node's devpath.
    std::string adapter(const std::string& parent, int number, const std::string& name) {
        const std::string adapter = parent + "/i2c-" + std::to_string(number);
        const std::string node = adapter + "/i2c-dev/i2c-" + std::to_string(number);
        fs::create_directories(at(node));
        std::ofstream(at(adapter) / "name") << name << '\n';
        fs::create_directory_symlink(fs::path("../..") / relative(node),
                                     root_ / "class/i2c-dev" / ("i2c-" + std::to_string(number)));
        return node;
    }

    // Connector `name` of card `card` below the GPU at `gpu`, optionally linking to the DDC
    // adapter i2c-<ddc> below the GPU. Returns the connector's devpath.
    std::string connector(const std::string& gpu, const std::string& name,
                          std::optional<int> ddc = std::nullopt) {
        const std::string card = name.substr(0, name.find('-'));
        const std::string connector = gpu + "/drm/" + card + "/" + name;
        fs::create_directories(at(connector));
        std::ofstream(at(connector) / "status") << "connected\n";
        fs::create_directory_symlink(fs::path("../..") / relative(connector),
                                     root_ / "class/drm" / name);
        if (ddc) {
            fs::create_directory_symlink("../../../i2c-" + std::to_string(*ddc),
                                         at(connector) / "ddc");
        }
        return connector;
    }

  private:
    fs::path at(const std::string& devpath) const { return root_ / relative(devpath); }
    static fs::path relative(const std::string& devpath) {
        return fs::path(devpath).relative_path();
    }

    ScratchDir scratch_{"bipanel-display-i2c"};
    const fs::path root_ = scratch_.path();
};

std::optional<std::string> answer(const Sysfs& sysfs, const std::string& devpath) {
    std::optional<DisplayAdapter> display = displayAdapterOf(sysfs.root(), devpath);
    if (!display) {
        return std::nullopt;
    }
    return display->connector;
}

TEST(DisplayAdapter, ConnectorsNameTheirDdcAndAuxAdapters) {
    Sysfs sysfs;
    const std::string hdmi = sysfs.adapter(kGpu, 3, "AMDGPU DM i2c hw bus 1");
    const std::string dpPins = sysfs.adapter(kGpu, 4, "AMDGPU DM i2c hw bus 2");
    sysfs.connector(kGpu, "card1-HDMI-A-1", 3);
    const std::string dp = sysfs.connector(kGpu, "card1-DP-1", 4);
    const std::string aux = sysfs.adapter(dp, 7, "AMDGPU DM aux hw bus 2");

    EXPECT_EQ(answer(sysfs, hdmi), "card1-HDMI-A-1");
    // A DisplayPort connector may name two adapters: its pins' and its AUX channel's.
    EXPECT_EQ(answer(sysfs, dpPins), "card1-DP-1");
    EXPECT_EQ(answer(sysfs, aux), "card1-DP-1");
}

TEST(DisplayAdapter, BusesNoExternalConnectorNamesStayClosed) {
    Sysfs sysfs;
    const std::string smu = sysfs.adapter(kGpu, 2, "AMDGPU SMU 0");
    const std::string fan = sysfs.adapter(kGpu, 5, "nvkm-0000:01:00.0-bus-0005");
    const std::string nvidia = sysfs.adapter(kGpu, 6, "NVIDIA i2c adapter 1 at 1:00.0");
    const std::string usbC =
        sysfs.adapter("/devices/pci0000:00/0000:01:00.3", 8, "NVIDIA GPU I2C adapter");
    const std::string smbus = sysfs.adapter(kChipset, 0, "SMBus I801 adapter at efa0");
    const std::string panelDdc = sysfs.adapter(kGpu, 9, "i915 gmbus panel");
    sysfs.connector(kGpu, "card1-DP-2");  // a plain init: no ddc link, nothing inside
    sysfs.connector(kGpu, "card1-LVDS-1", 9);
    const std::string edp = sysfs.connector(kGpu, "card1-eDP-1");
    const std::string panelAux = sysfs.adapter(edp, 10, "AUX A/DDI A/PHY A");

    for (const std::string& node : {smu, fan, nvidia, usbC, smbus, panelDdc, panelAux}) {
        EXPECT_EQ(answer(sysfs, node), std::nullopt) << node;
    }
}

TEST(DisplayAdapter, MstPortAdaptersBelowAGpuAreDisplayBuses) {
    Sysfs sysfs;
    sysfs.connector(kGpu, "card0-DP-1");
    const std::string port = sysfs.adapter(kGpu, 11, "DPMST");
    // The same name below a device without connectors proves nothing.
    const std::string stray = sysfs.adapter(kChipset, 12, "DPMST");

    EXPECT_EQ(answer(sysfs, port), "DPMST");
    EXPECT_EQ(answer(sysfs, stray), std::nullopt);
}

TEST(DisplayAdapter, EachGpuAnswersForItsOwnConnectors) {
    Sysfs sysfs;
    const std::string first = sysfs.adapter(kGpu, 3, "i915 gmbus dpb");
    const std::string second = sysfs.adapter(kSecondGpu, 4, "nvkm-0000:02:00.0-bus-0001");
    const std::string secondOther = sysfs.adapter(kSecondGpu, 5, "nvkm-0000:02:00.0-bus-0002");
    sysfs.connector(kGpu, "card0-HDMI-A-1", 3);
    sysfs.connector(kSecondGpu, "card1-DVI-D-1", 4);
    // Two connectors on one set of DDC pins (DVI-I and VGA): the first by card, type, index.
    sysfs.connector(kSecondGpu, "card1-VGA-1", 4);
    sysfs.connector(kSecondGpu, "card1-DVI-I-1", 4);

    EXPECT_EQ(answer(sysfs, first), "card0-HDMI-A-1");
    EXPECT_EQ(answer(sysfs, second), "card1-DVI-D-1");
    EXPECT_EQ(answer(sysfs, secondOther), std::nullopt);
}

TEST(DisplayAdapter, RefusesWhatIsNotAnI2cDevNode) {
    Sysfs sysfs;
    const std::string node = sysfs.adapter(kGpu, 3, "i915 gmbus dpb");
    sysfs.connector(kGpu, "card0-HDMI-A-1", 3);
    fs::create_directories(sysfs.root() / "devices/pci0000:00/0000:01:00.0/i2c-4/i2c-dev/i2c-3");
    ASSERT_EQ(answer(sysfs, node), "card0-HDMI-A-1");

    const std::string cases[] = {
        "",
        "devices/pci0000:00/0000:01:00.0/i2c-3/i2c-dev/i2c-3",   // not absolute
        "/devices/pci0000:00/0000:01:00.0/i2c-3",                // the adapter itself
        "/devices/pci0000:00/0000:01:00.0/i2c-4/i2c-dev/i2c-3",  // a node under another adapter
        "/devices/pci0000:00/0000:01:00.0/i2c-3/i2c-dev/i2c-3/",
        "/devices/pci0000:00/../pci0000:00/0000:01:00.0/i2c-3/i2c-dev/i2c-3",
        "/devices/pci0000:00/0000:01:00.0/i2c-9/i2c-dev/i2c-9",  // missing
    };
    for (const std::string& devpath : cases) {
        EXPECT_EQ(answer(sysfs, devpath), std::nullopt) << devpath;
    }
}

}  // namespace
}  // namespace bipanel
