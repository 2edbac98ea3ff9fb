#pragma once
// Where the tray face's module is, found from the running program's own file. Each system
// lays out its programs differently and has its own file: tray_module_location_linux.cpp,
// tray_module_location_macos.cpp.

#include <filesystem>
#include <string>
#include <system_error>

namespace bipanel {

// The module's path; on failure sets `error` and returns an empty path.
std::filesystem::path trayModuleLocation(std::error_code& error);

// The module, loaded (tray_loader.cpp), or null with `why` set. It stays loaded until the
// process ends: Qt is not made to be unloaded.
void* loadTrayModule(std::string& why);

}  // namespace bipanel
