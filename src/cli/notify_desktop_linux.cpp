// On X11 and Wayland desktops the notification goes through the session bus, from the tray
// face's module (tray_module_notify_linux.cpp): commands load Qt only for it.
#include <dlfcn.h>

#include <string>

#include "cli/quick_action.h"
#include "cli/tray_module_location.h"
#include "tray/tray_module.h"

namespace bipanel {

// Quietly: the command has said what it had to on standard error already.
bool notifyDesktop(const std::string& title, const std::string& text) {
    std::string why;
    void* loaded = loadTrayModule(why);
    auto* notify =
        loaded ? reinterpret_cast<BipanelNotify*>(dlsym(loaded, kNotifyEntryPoint)) : nullptr;
    return notify != nullptr && notify(title.c_str(), text.c_str()) != 0;
}

}  // namespace bipanel
