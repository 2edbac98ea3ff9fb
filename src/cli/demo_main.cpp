// `bipanel-demo`: Bipanel wired to an emulated M34WQ, so it can be tried without the monitor.
// It is the same program as `bipanel` and keeps the link's real timing.
#include "cli/demo_display_bus.h"
#include "cli/demo_state_file.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
    bipanel::DemoDisplayBus bus(bipanel::demoStatePath());
    return bipanel::entry(argc, argv, bus, bipanel::realSleep());
}
