// Starts the tray face from its module, which links Qt. Commands never load it.
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/tray_module_location.h"
#include "tray/tray_app.h"
#include "tray/tray_module.h"

namespace bipanel {

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    std::error_code error;
    const std::filesystem::path module = trayModuleLocation(error);
    if (error) {
        std::cerr << "bipanel: cannot find the tray face: " << error.message() << "\n";
        return 1;
    }
    // The module stays loaded until the process ends: Qt is not made to be unloaded.
    void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        std::cerr << "bipanel: cannot load the tray face: " << dlerror() << "\n";
        return 1;
    }
    auto* run = reinterpret_cast<BipanelRunTray*>(dlsym(loaded, kTrayEntryPoint));
    if (run == nullptr) {
        std::cerr << "bipanel: cannot start the tray face: " << dlerror() << "\n";
        return 1;
    }
    return run(argc, argv, bus, std::move(sleep));
}

}  // namespace bipanel
