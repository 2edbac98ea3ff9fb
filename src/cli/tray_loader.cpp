// Starts the tray face from its module, which links Qt. Commands load it only to show a failure
// of a desktop action as a notification.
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
namespace {

// The loaded module, or null with `why` set. It stays loaded until the process ends: Qt is not
// made to be unloaded.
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

}  // namespace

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

// Quietly: the command has said what it had to on standard error already.
bool notifyDesktop(const std::string& title, const std::string& text) {
    std::string why;
    void* loaded = loadTrayModule(why);
    auto* notify =
        loaded ? reinterpret_cast<BipanelNotify*>(dlsym(loaded, kNotifyEntryPoint)) : nullptr;
    return notify != nullptr && notify(title.c_str(), text.c_str()) != 0;
}

}  // namespace bipanel
