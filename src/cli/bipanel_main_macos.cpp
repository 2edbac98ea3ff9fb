// `bipanel` on macOS: Bipanel on the computer's own displays, through the I/O registry's
// display AV services.
#include "cli/entry.h"
#include "platform/macos/macos_display_bus.h"

int main(int argc, char** argv) {
    bipanel::MacosDisplayBus bus;
    return bipanel::entry(argc, argv, bus, bipanel::realSleep());
}
