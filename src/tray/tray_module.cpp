// The tray face as a module that the program loads only when it starts without arguments, so
// a command never pays for loading Qt. Its entry points are looked up by name: the tray here,
// and where the desktop has a notification service, the notification a failed desktop action
// shows (tray_module_notify_linux.cpp).
#include "tray/tray_module.h"

#include "tray/tray_app.h"

extern "C" int bipanelRunTray(int argc, char** argv, bipanel::DisplayBus& bus,
                              bipanel::Sleep sleep) {
    return bipanel::runTray(argc, argv, bus, std::move(sleep));
}
