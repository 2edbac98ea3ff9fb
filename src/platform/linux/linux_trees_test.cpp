// What the display side makes of each tree in tests/linux_trees, before it touches a bus: the
// candidates it lists and the sysfs facts they rest on. umockdev writes each tree to a
// directory; the bus reads it there by path, so no preload is needed.

// umockdev.h comes first: its GLib headers must not follow the heavier ones below.
// clang-format off
#include <umockdev.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/display_topology.h"
#include "platform/linux/linux_display_bus.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

// A tree of tests/linux_trees as text.
std::string treeText(const std::string& name) {
    std::ifstream in(fs::path(BIPANEL_TREES) / (name + ".umockdev"));
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// The same tree with every display controller's PCI class (0x03xxxx) made `displayClass`.
std::string withDisplayClass(const std::string& text, const std::string& displayClass) {
    static const std::regex kClass("A: class=0x03[0-9a-f]{4}");
    return std::regex_replace(text, kClass, "A: class=" + displayClass);
}

class Tree {
  public:
    // A testbed holding the devices of `text`.
    explicit Tree(const std::string& text) : testbed_(umockdev_testbed_new()) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        root_ = root;
        g_free(root);
    }
    ~Tree() { g_object_unref(testbed_); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    fs::path sys() const { return root_ / "sys"; }
    fs::path dev() const { return root_ / "dev"; }

  private:
    UMockdevTestbed* testbed_;
    fs::path root_;
};

struct Listing {
    const char* tree;
    std::vector<std::string> candidates;  // name, then " Internal" for internal ones
};

TEST(LinuxTrees, CandidatesPairEachConnectedConnectorWithTheAdaptersThatMayReachIt) {
    const std::vector<std::string> nvidiaBuses = {"i2c-1", "i2c-2", "i2c-3", "i2c-4",
                                                  "i2c-5", "i2c-6", "i2c-7"};
    auto each = [&](const std::string& owner, const std::vector<std::string>& adapters) {
        std::vector<std::string> names;
        for (const std::string& adapter : adapters) {
            names.push_back(owner + " " + adapter);
        }
        return names;
    };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const Listing listings[] = {
        // The DisplayPort connector's AUX adapter is also its ddc link: listed once.
        {"i915", {"card0-DP-1 i2c-4", "card0-HDMI-A-1 i2c-6", "card0-eDP-1 Internal"}},
        // AUX inside before the ddc link's DDC pins; the SMU's adapters never appear.
        {"amdgpu", {"card1-DP-1 i2c-6", "card1-DP-1 i2c-2", "card1-HDMI-A-1 i2c-4"}},
        // HDMI names no adapter: every nvkm bus that no connector claims.
        {"nouveau", join({{"card0-DP-1 i2c-7"},
                          each("card0-HDMI-A-1",
                               {"i2c-0", "i2c-1", "i2c-2", "i2c-3", "i2c-4", "i2c-5", "i2c-6"})})},
        // The USB-C controller's adapter (i2c-8) and the SMBus (i2c-0) never appear.
        {"nvidia_modeset",
         join({each("card1-DP-1", nvidiaBuses), each("card1-HDMI-A-1", nvidiaBuses)})},
        {"nvidia_nomodeset", join({{"card0-Unknown-1"}, each("0000:01:00.0", nvidiaBuses)})},
        // EDID matches first; then, for a hub that garbles EDID, the unidentified ones.
        {"mst",
         {"card0-DP-3 i2c-10", "card0-DP-3 i2c-11", "card0-DP-4 i2c-10", "card0-DP-4 i2c-11",
          "card0-eDP-1 Internal", "card0-DP-3 i2c-10 ?", "card0-DP-3 i2c-11 ?",
          "card0-DP-4 i2c-10 ?", "card0-DP-4 i2c-11 ?"}},
        {"two_gpus",
         {"card0-eDP-1 Internal", "card1-DP-1 i2c-13", "card1-DP-1 i2c-11",
          "card1-HDMI-A-1 i2c-12"}},
        // The panel on i915; every NVIDIA bus (i2c-6 to i2c-12) for the GPU without connectors.
        {"hybrid_nvidia", join({{"card0-eDP-1 Internal"},
                                each("0000:01:00.0", {"i2c-6", "i2c-7", "i2c-8", "i2c-9", "i2c-10",
                                                      "i2c-11", "i2c-12"})})},
        // The `ddc` links lead out of the GPU's device to the SoC's I2C controllers; the
        // writeback connector's status is "unknown".
        {"rpi4", {"card1-HDMI-A-1 i2c-20", "card1-HDMI-A-2 i2c-21"}},
    };
    // Every PCI display controller class counts alike: VGA (0x0300, most cards), 3D (0x0302,
    // many laptops' second GPU) and other (0x0380, as two_gpus' amdgpu reports).
    for (const char* displayClass : {"0x030000", "0x030200", "0x038000"}) {
        for (const Listing& listing : listings) {
            SCOPED_TRACE(std::string(listing.tree) + " as class " + displayClass);
            Tree tree(withDisplayClass(treeText(listing.tree), displayClass));
            LinuxDisplayBus bus(tree.sys(), tree.dev());
            std::vector<std::string> names;
            for (const DisplayBus::Candidate& c : bus.candidates()) {
                names.push_back(c.name + (c.location == "Internal" ? " Internal" : ""));
                EXPECT_TRUE(c.location == "Internal" || c.location == "External") << c.name;
            }
            EXPECT_EQ(names, listing.candidates);
            EXPECT_EQ(bus.failureCause(), "") << "listing opens nothing";
        }
    }
}

TEST(LinuxTrees, AnMstConnectorWithAnAdapterOfItsOwnStillGetsTheDpmstBuses) {
    // As amdgpu registers an AUX adapter inside its MST connectors.
    Tree tree(treeText("mst") +
              "\nP: /devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-3/i2c-12\n"
              "E: SUBSYSTEM=i2c\nA: name=dmdc\\n\n");
    LinuxDisplayBus bus(tree.sys(), tree.dev());
    std::vector<std::string> names;
    for (const DisplayBus::Candidate& c : bus.candidates()) {
        names.push_back(c.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"card0-DP-3 i2c-12", "card0-DP-3 i2c-10",
                                               "card0-DP-3 i2c-11", "card0-DP-4 i2c-10",
                                               "card0-DP-4 i2c-11", "card0-eDP-1",
                                               "card0-DP-4 i2c-10 ?", "card0-DP-4 i2c-11 ?"}));
}

TEST(LinuxTrees, TopologyKnowsDevicesClassesAndAdapterNames) {
    Tree tree(treeText("nvidia_modeset"));
    const sysfs::Topology topology = sysfs::scan(tree.sys());
    EXPECT_TRUE(topology.i2cDevLoaded);
    const std::string gpu = (tree.sys() / "devices/pci0000:00/0000:00:01.0/0000:01:00.0").string();
    const sysfs::Device* device = topology.device(gpu);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->displayController);
    ASSERT_EQ(device->adapters.size(), 7u);
    EXPECT_EQ(device->adapters.front().name, "NVIDIA i2c adapter 1 at 1:00.0");
    const sysfs::Connector* dp = topology.connector("card1-DP-1");
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->device, gpu);
    EXPECT_TRUE(dp->adapters.empty());
    EXPECT_EQ(dp->edid.size(), 128u);
    EXPECT_TRUE(topology.connector("card1-DP-2")->edid.empty());
    // The USB-C controller is a PCI function of the same card, but no display controller, and
    // no connector leads to it: it is not looked at.
    EXPECT_EQ(
        topology.device((tree.sys() / "devices/pci0000:00/0000:00:01.0/0000:01:00.3").string()),
        nullptr);
}

TEST(LinuxTrees, OnlyDriversDisplayBusNamesCount) {
    for (const char* name : {"NVIDIA i2c adapter 3 at 1:00.0", "nvkm-0000:01:00.0-bus-0002",
                             "nvkm-0000:01:00.0-aux-0005", "DPMST"}) {
        EXPECT_TRUE(sysfs::isDisplayBusName(name)) << name;
    }
    for (const char* name :
         {"NVIDIA GPU I2C adapter", "AMDGPU SMU 0", "AMDGPU DM i2c hw bus 0",
          "SMBus I801 adapter at efa0", "i915 gmbus dpb", "dmdc", "DPMST2", ""}) {
        EXPECT_FALSE(sysfs::isDisplayBusName(name)) << name;
    }
}

}  // namespace
}  // namespace bipanel
