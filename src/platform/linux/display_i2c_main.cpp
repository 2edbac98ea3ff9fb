// bipanel-display-i2c: run by Bipanel's udev rule (IMPORT{program}) for each i2c-dev node.
// For the node of a display bus it prints udev properties, which the rule turns into access
// for the user at the seat and group i2c; for any other node it prints nothing.
//
// usage: bipanel-display-i2c [--sysfs=ROOT] DEVPATH
//   DEVPATH  the node's path below sysfs, as udev's %p gives it
//   ROOT     where sysfs is mounted, /sys unless given (tests point it at a tree of their own)
// Exit status 0 with an answer either way, 1 when it cannot be written, 2 on a usage error.

#include <cstdio>
#include <string_view>

#include "platform/linux/display_adapter.h"

namespace {

constexpr std::string_view kSysfsOption = "--sysfs=";

int usage() {
    std::fputs("usage: bipanel-display-i2c [--sysfs=ROOT] DEVPATH\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view sysRoot = "/sys";
    int next = 1;
    if (next < argc && std::string_view(argv[next]).starts_with(kSysfsOption)) {
        sysRoot = std::string_view(argv[next]).substr(kSysfsOption.size());
        ++next;
    }
    if (argc - next != 1 || sysRoot.empty()) {
        return usage();
    }
    const std::optional<bipanel::DisplayAdapter> display =
        bipanel::displayAdapterOf(sysRoot, argv[next]);
    if (display) {
        std::printf("BIPANEL_DISPLAY_I2C=1\nBIPANEL_DISPLAY_I2C_FOR=%s\n",
                    display->connector.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
