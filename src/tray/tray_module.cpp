// The tray face as a module that the program loads only when it starts without arguments, so
// a command never pays for loading Qt. Its one entry point is looked up by name.
#include "tray/tray_module.h"

#include "tray/tray_app.h"

extern "C" int bipanelRunTray(int argc, char** argv, bipanel::DisplayBus& bus,
                              bipanel::Sleep sleep) {
    return bipanel::runTray(argc, argv, bus, std::move(sleep));
}
