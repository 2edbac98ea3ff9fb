// Starts the tray face from its module, which links Qt. On Linux, commands load it also to show
// a failure of a desktop action as a notification (notify_desktop_linux.cpp).
#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "cli/quick_action.h"
#include "cli/tray_module_location.h"
#include "tray/tray_app.h"
#include "tray/tray_module.h"

namespace bipanel {

void* loadTrayModule(std::string& why) {
    std::error_code error;
    const std::filesystem::path module = trayModuleLocation(error);
    if (error) {
        why = "cannot find the tray face: " + error.message();
        return nullptr;
    }
    void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        why = std::string("cannot load the tray face: ") + dlerror();
    }
    return loaded;
}

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    std::string why;
    void* loaded = loadTrayModule(why);
    if (loaded == nullptr) {
        std::cerr << "bipanel: " << why << "\n";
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
