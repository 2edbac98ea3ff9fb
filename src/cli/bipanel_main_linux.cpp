// `bipanel`: Bipanel on the computer's own displays, through DRM connectors and i2c-dev.
#include "cli/entry.h"
#include "platform/linux/linux_display_bus.h"

int main(int argc, char** argv) {
    bipanel::LinuxDisplayBus bus;
    return bipanel::entry(argc, argv, bus, bipanel::realSleep());
}
