// `bipanel`: Bipanel on the computer's own displays, through DRM connectors and i2c-dev.
#include "cli/entry.h"
#include "platform/linux/linux_display_bus.h"

int main(int argc, char** argv) {
    const bipanel::Sleep sleep = bipanel::realSleep();
    bipanel::LinuxDisplayBus bus("/sys", "/dev", sleep);
    return bipanel::entry(argc, argv, bus, sleep);
}
